/*
 * The threads of an export, in the order every output lists them (a main
 * thread first, the profiler's own worker thread last, the rest as they
 * first appear), and their lanes: trees of one thread follow each other;
 * trees that overlap in time (threads that share a name) go to a further
 * lane of the same name. Used by info and every export. One thread.
 */
#ifndef VANTREL_TOOLS_CAPTURE_THREAD_LANES_H
#define VANTREL_TOOLS_CAPTURE_THREAD_LANES_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

/* Lanes per thread name at most: a damaged file whose times run backwards must not make one per tree. */
#define THREAD_LANES_MAX 16u

/* 0 for a main thread, 2 for the profiler's own worker thread, 1 for every other: list by rank, then by first appearance. */
uint32_t ThreadOrder_Rank(const std::string& thread_name);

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

/* The lane for a tree of `thread_name` whose top-level sample spans [start, end]; `created` says whether it is new. */
ThreadLane* ThreadLanes_For(ThreadLanes* lanes, const std::string& thread_name, double start, double end,
                            bool* created);

/* The lanes' indexes in listing order: by rank, then by creation. */
std::vector<uint32_t> ThreadLanes_Order(const ThreadLanes& lanes);

#endif
