// The sample macros as applications use them, from C and from C++, against
// the shipped library: each call site gets its own hash cell, the scoped
// form closes at the end of its block, and names are hashed as given.
#include <gtest/gtest.h>

#include "macros_public.h"

// Runs instrumented C and C++ functions on named threads and compares the trees the recorder
// collects with the call structure. The fixture starts an instance for each test and stops it
// afterwards. Each top-level sample that closes yields one tree, so a thread that makes two
// top-level calls is expected to deliver two trees, in call order.
extern "C" void MacrosC_Nested(void);
extern "C" void MacrosC_Repeats(int count);

using namespace macros_test;

namespace {

void ScopedNested(int depth)
{
    VTL_SCOPED_CPU_SAMPLE(Scoped, VTL_SAMPLE_FLAG_NONE);
    if (depth > 0)
        ScopedNested(depth - 1);
}

int EarlyReturn(int value)
{
    VTL_SCOPED_CPU_SAMPLE(Early, VTL_SAMPLE_FLAG_NONE);
    if (value > 0)
        return value; // the sample still closes
    // Reached only for values of 0 or less; the test passes 1 and expects Early to have no
    // children.
    VTL_BEGIN_CPU_SAMPLE(Never, VTL_SAMPLE_FLAG_NONE);
    VTL_END_CPU_SAMPLE();
    return 0;
}

class MacrosTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // CreateInstance overwrites the global settings, so they are copied first and put back in
        // TearDown.
        saved_ = *_vtl_Settings();
        instance_ = CreateInstance(&recorder_);
        ASSERT_NE(instance_, nullptr);
    }
    void TearDown() override
    {
        // The settings hold a pointer to recorder_, so the instance must end while that member
        // still exists.
        _vtl_DestroyGlobalInstance(instance_);
        *_vtl_Settings() = saved_;
    }
    Recorder recorder_;
    Vantrel* instance_ = nullptr;
    vtlSettings saved_;
};

TEST_F(MacrosTest, CMacrosOpenAndCloseNamedSamples)
{
    std::thread thread([] {
        _vtl_SetCurrentThreadName("c");
        MacrosC_Nested();
        MacrosC_Repeats(3);
    });
    thread.join();
    std::vector<Shape> trees = recorder_.WaitFor("c", 2);
    ASSERT_EQ(trees.size(), 2u);
    EXPECT_EQ(trees[0].name_hash, Hash("CFrame"));
    ASSERT_EQ(trees[0].children.size(), 1u);
    EXPECT_EQ(trees[0].children[0].name_hash, Hash("C update"));
    EXPECT_EQ(trees[1].name_hash, Hash("CLoop"));
    ASSERT_EQ(trees[1].children.size(), 1u);
    EXPECT_EQ(trees[1].children[0].name_hash, Hash("CStep"));
    EXPECT_EQ(trees[1].children[0].call_count, 3u);
}

TEST_F(MacrosTest, ScopedSamplesCloseAtTheEndOfTheirBlock)
{
    std::thread thread([] {
        _vtl_SetCurrentThreadName("cpp");
        ScopedNested(2);
        EarlyReturn(1);
    });
    thread.join();
    std::vector<Shape> trees = recorder_.WaitFor("cpp", 2);
    ASSERT_EQ(trees.size(), 2u);
    // ScopedNested(2) opens three samples, each inside the last, so the walk goes down two levels
    // and expects the third to be a leaf.
    const Shape* shape = &trees[0];
    for (int depth = 0; depth < 3; depth++) {
        EXPECT_EQ(shape->name_hash, Hash("Scoped"));
        ASSERT_EQ(shape->children.size(), depth < 2 ? 1u : 0u);
        if (depth < 2)
            shape = &shape->children[0];
    }
    EXPECT_EQ(trees[1].name_hash, Hash("Early"));
    EXPECT_TRUE(trees[1].children.empty());
}

} // namespace
