/*
 * Helpers for tests that look at what an instance records: a temporary log
 * directory, reading a file back, and waiting until the worker has handled
 * everything queued. The records themselves are read with message_reader.h.
 */
#ifndef VANTREL_TESTS_SUPPORT_RECORDING_H
#define VANTREL_TESTS_SUPPORT_RECORDING_H

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>
#if defined(_WIN32)
#include <direct.h>
#include <filesystem>
#endif

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/message_reader.h"
#include "vantrel/core/assembly/instance.h"
#include "vantrel/core/base/message_queue.h"
#include "vantrel/sampling/thread_profiler.h"

/* A fresh directory under /tmp (the user's temporary folder on Windows),
   removed with everything in it. */
class TemporaryDirectory {
public:
    TemporaryDirectory()
    {
#if defined(_WIN32)
        std::string base = std::filesystem::temp_directory_path().generic_string();
        for (int attempt = 0; attempt < 100 && path_.empty(); attempt++) {
            std::string pattern = base + "/vantrel-test-XXXXXX";
            if (_mktemp_s(pattern.data(), pattern.size() + 1) == 0 && _mkdir(pattern.c_str()) == 0)
                path_ = pattern;
        }
#else
        char pattern[] = "/tmp/vantrel-test-XXXXXX";
        path_ = mkdtemp(pattern);
#endif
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

/* Waits until the worker has consumed every message queued before the call. */
inline bool WaitUntilQueueConsumed(Vantrel* instance, int timeout_ms = 5000)
{
    // Everything queued until now, in the shared queue and in every
    // thread's ring of closed trees. Neither is rarely empty for long: the
    // worker closes trees of its own samples at every update.
    vtlMessageQueue* queue = instance->message_queue;
    const uint32_t queued = queue->write_pos.load();
    ThreadProfilers* registry = instance->thread_profilers;
    const uint32_t nb_profilers = registry->nb_profilers.load();
    std::vector<uint32_t> pushed(nb_profilers);
    for (uint32_t i = 0; i < nb_profilers; i++)
        pushed[i] = registry->profilers[i].ring.write_index.load();
    auto consumed = [&] {
        if ((int32_t)(queue->read_pos.load() - queued) < 0)
            return false;
        for (uint32_t i = 0; i < nb_profilers; i++)
            if ((int32_t)(registry->profilers[i].ring.read_index.load() - pushed[i]) < 0)
                return false;
        return true;
    };
    for (int waited = 0; waited < timeout_ms; waited++) {
        if (consumed())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

#endif
