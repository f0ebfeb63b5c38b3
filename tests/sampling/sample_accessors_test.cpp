// The inspection interface on hand-built samples, and names looked up from
// inside the sample-tree handler of a real instance.
#include <gtest/gtest.h>

#include "vantrel/sampling/sample_tree_publish.h"

#include "sampling_fixture.h"
#include "vantrel/sampling/string_table.h"

using namespace sampling_test;

namespace {

TEST(SampleInspectionTest, IteratingVisitsEachChildOnceAndThenKeepsStopping)
{
    struct Case {
        const char* name;
        bool null_parent;
        size_t nb_children;
    };
    // A null parent must go with zero children, since the loop below expects nb_children
    // successful steps whatever the parent is.
    const Case cases[] = {
        {"a null sample", true, 0},
        {"a sample without children", false, 0},
        {"one child", false, 1},
        {"three children", false, 3},
    };
    for (const Case& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        // Zeroed anew for each case, so no link survives from the case before and the last child
        // linked keeps a null next_sibling, which ends the list.
        vtlSample parent = {}, children[3] = {};
        for (size_t i = 0; i < test_case.nb_children; i++) {
            if (i == 0)
                parent.first_child = &children[0];
            else
                children[i - 1].next_sibling = &children[i];
            // Moves on with every child: with three, it ends at children[2] while first_child
            // stays at children[0].
            parent.last_child = &children[i];
        }
        // Left uninitialised on purpose of the check: _vtl_IterateChildren alone has to set it up,
        // for a null parent too.
        vtlSampleIterator iterator;
        _vtl_IterateChildren(&iterator, test_case.null_parent ? nullptr : &parent);
        for (size_t i = 0; i < test_case.nb_children; i++) {
            ASSERT_EQ(_vtl_IterateNext(&iterator), VTL_TRUE);
            // Comparing addresses checks the order of the visit as well as the identity of each
            // child.
            EXPECT_EQ(iterator.sample, &children[i]);
        }
        EXPECT_EQ(_vtl_IterateNext(&iterator), VTL_FALSE);
        // A second call past the end must still return false and leave the sample null, not start
        // again or follow a stale pointer.
        EXPECT_EQ(_vtl_IterateNext(&iterator), VTL_FALSE);
        EXPECT_EQ(iterator.sample, nullptr);
    }
}

TEST(SampleInspectionTest, GettersReadTheSample)
{
    vtlSample sample = {};
    sample.type = VTL_SAMPLE_TYPE_CPU;
    sample.name_hash = 77;
    sample.call_count = 4;
    sample.us_start = 10;
    sample.us_length = 90;
    sample.us_children_length = 30;
    EXPECT_EQ(_vtl_SampleGetNameHash(&sample), 77u);
    EXPECT_EQ(_vtl_SampleGetCallCount(&sample), 4u);
    EXPECT_EQ(_vtl_SampleGetStart(&sample), 10u);
    EXPECT_EQ(_vtl_SampleGetTime(&sample), 90u);
    // Self time is the length less the children's length: 90 - 30 = 60.
    EXPECT_EQ(_vtl_SampleGetSelfTime(&sample), 60u);
    EXPECT_EQ(_vtl_SampleGetType(&sample), VTL_SAMPLE_TYPE_CPU);
    uint8_t r, g, b;
    _vtl_SampleGetColour(&sample, &r, &g, &b);
    uint8_t expected[3];
    NameHash_Colour(77, expected); // the colour is the name's, as published
    EXPECT_EQ(r, expected[0]);
    EXPECT_EQ(g, expected[1]);
    EXPECT_EQ(b, expected[2]);
    // Children longer than their parent, 120 against 90: the unsigned difference would wrap to a
    // huge value, so the getter must give 0.
    sample.us_children_length = 120;
    EXPECT_EQ(_vtl_SampleGetSelfTime(&sample), 0u);
}

TEST(SampleInspectionTest, TreeHandleGivesThreadNameAndRootSample)
{
    vtlSample root = {};
    // The fields are filled by position, so a change of their order in vtlSampleTreeMessage has to
    // be followed here.
    vtlSampleTreeMessage tree = {&root, nullptr, "Main", 0, nullptr};
    EXPECT_STREQ(_vtl_SampleTreeGetThreadName(&tree), "Main");
    EXPECT_EQ(_vtl_SampleTreeGetRootSample(&tree), &root);
}

class SampleNameTest : public SamplingInstanceTest { };

TEST_F(SampleNameTest, AnUnregisteredNameReadsNullWhileItsHashIsKept)
{
    // Register nothing: the open goes straight to the thread's ring with a
    // hash whose name was never queued.
    vtlProducerRing_Open(&CurrentThreadProfiler()->ring, vtlPlatform_Ticks(), 0xABCDEF01u, VTL_SAMPLE_FLAG_NONE);
    // Balances the open written straight to the ring; closing the outermost sample completes the
    // tree that WaitFor then waits for.
    _vtl_EndCPUSample();
    std::vector<CapturedTree> trees = capture_.WaitFor(CurrentThreadProfiler()->name, 1);
    ASSERT_EQ(trees.size(), 1u);
    EXPECT_EQ(trees[0].root.name, "null");
    // The hash comes from the event itself, so it survives even though no text can be found for
    // it.
    EXPECT_EQ(trees[0].root.name_hash, 0xABCDEF01u);
}

TEST_F(SampleNameTest, ARegisteredNameIsFoundInsideTheHandler)
{
    // Unlike the direct open in the test above, this call is given the text, so the name can be
    // looked up by its hash when the handler runs.
    _vtl_BeginCPUSample("Physics", VTL_SAMPLE_FLAG_NONE, nullptr);
    _vtl_EndCPUSample();
    std::vector<CapturedTree> trees = capture_.WaitFor(CurrentThreadProfiler()->name, 1);
    ASSERT_EQ(trees.size(), 1u);
    EXPECT_EQ(trees[0].root.name, "Physics");
}

} // namespace
