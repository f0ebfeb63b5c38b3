/*
 * What a process holds that a test can count: threads, open descriptors and
 * the message queue's mappings. Tests compare these before and after.
 */
#ifndef VANTREL_TESTS_SUPPORT_PROCESS_STATE_H
#define VANTREL_TESTS_SUPPORT_PROCESS_STATE_H

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>

inline int CountDirectoryEntries(const char* path)
{
    DIR* directory = opendir(path);
    if (directory == nullptr)
        return -1;
    int count = 0;
    while (dirent* entry = readdir(directory))
        count += entry->d_name[0] != '.';
    closedir(directory);
    return count - 1; // the directory stream's own descriptor or nothing; compared, never absolute
}

inline int CountThreads() { return CountDirectoryEntries("/proc/self/task"); }
inline int CountOpenDescriptors() { return CountDirectoryEntries("/proc/self/fd"); }

inline int CountQueueMappings()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int count = 0;
    while (std::getline(maps, line))
        count += line.find("vantrel-queue") != std::string::npos;
    return count;
}

/* Joined threads can linger in /proc for a moment; wait up to a second. */
inline int CountThreadsSettled(int expected)
{
    int count = CountThreads();
    for (int i = 0; i < 100 && count != expected; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = CountThreads();
    }
    return count;
}

#endif
