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
#if defined(_WIN32)
#include <winsock2.h> // before windows.h, which would bring the old Winsock's header
#include <windows.h>
#include <tlhelp32.h>
#endif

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

#if defined(_WIN32)
/* Windows: the process's threads in a system snapshot, its open handles,
   and its mapped views (the queue's are the only ones the library makes). */
inline int CountThreads()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 entry;
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
    return count;
}
inline int CountOpenDescriptors()
{
    DWORD count = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &count) ? (int)count : -1;
}
/* The queue's views are unnamed like every other mapped view; what marks
   them is their pair: two read-write views of one size, back to back. */
inline int CountQueueMappings()
{
    int count = 0;
    MEMORY_BASIC_INFORMATION region, previous = {};
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof(region)) == sizeof(region);
         at = (const char*)region.BaseAddress + region.RegionSize) {
        bool mapped = region.Type == MEM_MAPPED && region.State == MEM_COMMIT && region.Protect == PAGE_READWRITE;
        bool pair = mapped && previous.RegionSize == region.RegionSize &&
            (const char*)previous.BaseAddress + previous.RegionSize == region.BaseAddress;
        count += pair ? 2 : 0;
        previous = mapped && !pair ? region : MEMORY_BASIC_INFORMATION{};
    }
    return count;
}
#else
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
#endif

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
