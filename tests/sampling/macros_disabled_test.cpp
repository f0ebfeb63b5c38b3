// With VTL_ENABLED 0 every sample macro vanishes: a program full of them
// compiles, and with a live instance nothing is recorded.
#define VTL_ENABLED 0

#include <gtest/gtest.h>

#include "macros_public.h"

using namespace macros_test;

namespace {

int Instrumented(int value)
{
    VTL_SCOPED_CPU_SAMPLE(Scoped, VTL_SAMPLE_FLAG_NONE);
    VTL_SCOPED_CPU_SAMPLE_NAMED("scoped named", VTL_SAMPLE_FLAG_NONE);
    VTL_CPU_SAMPLE(Short);
    VTL_CPU_SAMPLE_NAMED("short named");
    VTL_BEGIN_CPU_SAMPLE(Work, VTL_SAMPLE_FLAG_MERGE_REPEATS);
    VTL_BEGIN_CPU_SAMPLE_NAMED("named work", VTL_SAMPLE_FLAG_NONE);
    value *= 2;
    VTL_END_CPU_SAMPLE();
    VTL_END_CPU_SAMPLE();
    return value;
}

TEST(MacrosDisabledTest, NothingIsRecorded)
{
    vtlSettings saved = *_vtl_Settings();
    Recorder recorder;
    Vantrel* instance = CreateInstance(&recorder);
    ASSERT_NE(instance, nullptr);
    std::thread thread([] {
        _vtl_SetCurrentThreadName("disabled");
        EXPECT_EQ(Instrumented(21), 42);
        // A real sample afterwards proves the handler would have seen any.
        _vtl_BeginCPUSample("Real", VTL_SAMPLE_FLAG_NONE, nullptr);
        _vtl_EndCPUSample();
    });
    thread.join();
    std::vector<Shape> trees = recorder.WaitFor("disabled", 1);
    ASSERT_EQ(trees.size(), 1u);
    EXPECT_EQ(trees[0].name_hash, Hash("Real"));
    _vtl_DestroyGlobalInstance(instance);
    *_vtl_Settings() = saved;
}

} // namespace
