/*
 * Thread order and lanes (see thread_lanes.h). One thread.
 */
#include "tools/capture/thread_lanes.h"

#include <ctype.h>
#include <math.h>

namespace {

/* "main", "Main thread", "MAIN_THREAD", "main-thread": the names programs give their main thread. */
bool IsMainThread(const std::string& name)
{
    std::string lower;
    for (char c : name)
        lower += (char)tolower((unsigned char)c);
    if (lower.compare(0, 4, "main") != 0)
        return false;
    std::string rest = lower.substr(4);
    if (!rest.empty() && (rest[0] == ' ' || rest[0] == '_' || rest[0] == '-'))
        rest = rest.substr(1);
    return rest.empty() ? lower.size() == 4 : rest == "thread";
}

} // namespace

uint32_t ThreadOrder_Rank(const std::string& thread_name)
{
    if (IsMainThread(thread_name))
        return 0;
    return thread_name == THREAD_ORDER_PROFILER ? 2 : 1;
}

ThreadLane* ThreadLanes_For(ThreadLanes* lanes, const DecodedTree& tree, bool* created)
{
    const std::string& thread_name = tree.thread_name;
    double start = tree.samples[0].start, end = start + tree.samples[0].length;
    std::vector<uint32_t>& mine = lanes->by_thread[thread_name];
    *created = false;
    ThreadLane* earliest = nullptr;
    ThreadLane* chosen = nullptr;
    for (uint32_t index : mine) {
        ThreadLane& lane = lanes->lanes[index];
        if (lane.end <= start) {
            chosen = &lane;
            break;
        }
        if (!earliest || lane.end < earliest->end)
            earliest = &lane;
    }
    if (!chosen && mine.size() >= THREAD_LANES_MAX)
        chosen = earliest; // overlapping then, but bounded
    if (!chosen) {
        std::string name = thread_name;
        if (!mine.empty())
            name += " #" + std::to_string(mine.size() + 1);
        uint32_t index = (uint32_t)lanes->lanes.size();
        lanes->lanes.push_back(ThreadLane{index, name, ThreadOrder_Rank(thread_name), 0, -INFINITY});
        mine.push_back(index);
        *created = true;
        chosen = &lanes->lanes.back();
    }
    chosen->end = std::max(chosen->end, end);
    return chosen;
}
