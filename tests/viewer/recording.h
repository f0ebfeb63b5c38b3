/*
 * Helpers for tests that look at what an instance records: a temporary log
 * directory, waiting until the worker has handled everything queued, and
 * reading a log file back as its header and records.
 */
#ifndef VANTREL_TESTS_VIEWER_RECORDING_H
#define VANTREL_TESTS_VIEWER_RECORDING_H

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/core/instance.h"
#include "vantrel/core/message_queue.h"

/* A fresh directory under /tmp, removed with everything in it. */
class TemporaryDirectory {
public:
    TemporaryDirectory()
    {
        char pattern[] = "/tmp/vantrel-test-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TemporaryDirectory() { Remove(path_); }

    const std::string& path() const { return path_; }

    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        if (DIR* directory = opendir(path_.c_str())) {
            while (dirent* entry = readdir(directory))
                if (entry->d_name[0] != '.')
                    names.push_back(entry->d_name);
            closedir(directory);
        }
        return names;
    }

private:
    static void Remove(const std::string& path)
    {
        if (DIR* directory = opendir(path.c_str())) {
            while (dirent* entry = readdir(directory))
                if (entry->d_name[0] != '.')
                    Remove(path + "/" + entry->d_name);
            closedir(directory);
            rmdir(path.c_str());
        } else {
            unlink(path.c_str());
        }
    }

    std::string path_;
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

/* One record of a log file: its id and the whole message (id and size included). */
struct Record {
    std::string id;
    std::string bytes;
    /* A "LOGM" record's text. */
    std::string Text() const
    {
        uint32_t length = 0;
        memcpy(&length, bytes.data() + 8, 4);
        return bytes.substr(12, length);
    }
};

/* The records after the 8-byte header; stops at a record that does not fit. */
inline std::vector<Record> ParseRecords(const std::string& file)
{
    std::vector<Record> records;
    size_t at = 8;
    while (at + 8 <= file.size()) {
        uint32_t size = 0;
        memcpy(&size, file.data() + at + 4, 4);
        if (size < 8 || at + size > file.size())
            break;
        records.push_back({file.substr(at, 4), file.substr(at, size)});
        at += size;
    }
    return records;
}

/* The texts of the "LOGM" records, in order. */
inline std::vector<std::string> LoggedLines(const std::vector<Record>& records)
{
    std::vector<std::string> lines;
    for (const Record& record : records)
        if (record.id == "LOGM")
            lines.push_back(record.Text());
    return lines;
}

/* Waits until the worker has consumed every message queued before the call. */
inline bool WaitUntilQueueConsumed(Vantrel* instance, int timeout_ms = 5000)
{
    // Everything queued until now: the queue itself is rarely empty, since
    // the worker queues the trees of its own samples at every update.
    vtlMessageQueue* queue = instance->message_queue;
    const uint32_t queued = queue->write_pos.load();
    for (int waited = 0; waited < timeout_ms; waited++) {
        if ((int32_t)(queue->read_pos.load() - queued) >= 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

#endif
