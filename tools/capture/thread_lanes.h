/*
 * The threads of every output, in the order each lists them (a main thread
 * first, the profiler's own worker thread last, the rest as they first
 * appear), and the lanes of the timeline exports: trees of one thread follow
 * each other; trees that overlap in time (threads that share a name) go to a
 * further lane of the same name. One thread.
 */
#ifndef VANTREL_TOOLS_CAPTURE_THREAD_LANES_H
#define VANTREL_TOOLS_CAPTURE_THREAD_LANES_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tools/capture/message_decoder.h"

/* The name the profiler gives its own worker thread. */
#define THREAD_ORDER_PROFILER "Vantrel"

/* Lanes per thread name at most: a damaged file whose times run backwards must not make one per tree. */
#define THREAD_LANES_MAX 16u

/* 0 for a main thread, 2 for the profiler's own worker thread, 1 for every other: list by rank, then by first appearance. */
uint32_t ThreadOrder_Rank(const std::string& thread_name);

/* The record of thread `name` among `threads` (records with a `name` and a `rank`), added when it is new;
   `index` gives each name's place. */
template <typename Thread>
Thread& ThreadOrder_Find(std::vector<Thread>* threads, std::map<std::string, size_t>* index, const std::string& name)
{
    auto [slot, added] = index->emplace(name, threads->size());
    if (added) {
        threads->emplace_back();
        threads->back().name = name;
        threads->back().rank = ThreadOrder_Rank(name);
    }
    return (*threads)[slot->second];
}

/* The places of `threads` in listing order: by rank, then as they are held. */
template <typename Thread> std::vector<size_t> ThreadOrder_List(const std::vector<Thread>& threads)
{
    std::vector<size_t> order(threads.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return threads[a].rank < threads[b].rank; });
    return order;
}

struct ThreadLane {
    uint32_t index;   /* in order of creation, from 0 */
    std::string name; /* the thread's name, with " #2" and on for its further lanes */
    uint32_t rank;
    double end;        /* of the latest top-level sample placed on it */
    double last_event; /* the latest time an export gave out on it (sample_layout.h) */
};

struct ThreadLanes {
    std::map<std::string, std::vector<uint32_t>> by_thread; /* lane indexes per thread name */
    std::vector<ThreadLane> lanes;
};

/* The lane for `tree`, by its thread's name and its top-level sample's span; `created` says whether it is new. */
ThreadLane* ThreadLanes_For(ThreadLanes* lanes, const DecodedTree& tree, bool* created);

#endif
