/*
 * What the macro suites need besides the public header: a sample-tree
 * handler that records each tree's shape by name hash, through the shipped
 * library's inspection calls only.
 */
#ifndef TESTS_SAMPLING_MACROS_PUBLIC_H
#define TESTS_SAMPLING_MACROS_PUBLIC_H

#include <string.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ports.h"
#include "vantrel/core/vantrel.h"

namespace macros_test {

inline uint32_t Hash(const char* name) { return _vtl_HashString32(name, (int32_t)strlen(name), 0); }

struct Shape {
    uint32_t name_hash;
    uint32_t call_count;
    std::vector<Shape> children;
};

struct Recorder {
    std::mutex mutex;
    std::vector<std::pair<std::string, Shape>> trees;

    static Shape Copy(vtlSample* sample)
    {
        Shape shape{_vtl_SampleGetNameHash(sample), _vtl_SampleGetCallCount(sample), {}};
        vtlSampleIterator iterator;
        _vtl_IterateChildren(&iterator, sample);
        while (_vtl_IterateNext(&iterator))
            shape.children.push_back(Copy(iterator.sample));
        return shape;
    }
    static void Handler(void* context, vtlSampleTreeMessage* tree)
    {
        Recorder* recorder = (Recorder*)context;
        std::lock_guard<std::mutex> lock(recorder->mutex);
        recorder->trees.emplace_back(_vtl_SampleTreeGetThreadName(tree), Copy(_vtl_SampleTreeGetRootSample(tree)));
    }
    /* The trees of one thread once count have arrived, or after 10 s. */
    std::vector<Shape> WaitFor(const std::string& thread_name, size_t count)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            std::vector<Shape> found;
            {
                std::lock_guard<std::mutex> lock(mutex);
                for (auto& [name, shape] : trees)
                    if (name == thread_name)
                        found.push_back(shape);
            }
            if (found.size() >= count || std::chrono::steady_clock::now() > deadline)
                return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

/* Creates an instance on a free port with the recorder as handler. */
inline Vantrel* CreateInstance(Recorder* recorder)
{
    vtlSettings* settings = _vtl_Settings();
    settings->localhost_only = VTL_TRUE;
    settings->update_sleep_ms = 1;
    settings->sample_tree_handler = Recorder::Handler;
    settings->sample_tree_context = recorder;
    Vantrel* instance = nullptr;
    if (TestPort_CreateInstance(&instance) != VTL_ERROR_NONE)
        return nullptr;
    return instance;
}

} // namespace macros_test

#endif
