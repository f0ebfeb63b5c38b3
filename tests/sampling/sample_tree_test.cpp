// Sample trees on their own, without an instance: the push rules and their
// precedence, unique ids, the closing arithmetic, copies of trees with open
// samples, flattening and giving copies back, and taking closed trees back.
#include <gtest/gtest.h>

#include "sampling_fixture.h"
#include "vantrel/sampling/sample_tree.h"

using namespace sampling_test;

namespace {

// The test's own form of the id arithmetic, applied twice per sample: the parent's id with the
// name hash, then with the number of children the parent had before. Under a root with id 0, name
// 7 starts as 0x9E3779C0.
uint32_t Combine(uint32_t seed, uint32_t value) { return seed ^ (value + 0x9E3779B9u + (seed << 6) + (seed >> 2)); }

class SampleTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hooks go in before the tree is built, so that allocator_ counts the blocks the tree
        // takes and the teardown can expect none to be left.
        hooks_.emplace(&allocator_);
        ASSERT_EQ(SampleTree_Constructor(&tree_), VTL_ERROR_NONE);
    }
    void TearDown() override
    {
        allocator_.fail_at = 0;
        // Samples still under the root, and trees never taken back, are
        // in the chain: the destructor takes them back before freeing.
        tree_.root->first_child = tree_.root->last_child = nullptr;
        SampleTree_Destructor(&tree_);
        EXPECT_EQ(allocator_.live_blocks.load(), 0);
        hooks_.reset();
    }

    vtlSample* Push(uint32_t hash, uint32_t flags = VTL_SAMPLE_FLAG_NONE, SamplePushResult* result = nullptr)
    {
        vtlSample* sample = nullptr;
        SamplePushResult ignored;
        EXPECT_EQ(SampleTree_Push(&tree_, hash, flags, &sample, result ? result : &ignored), VTL_ERROR_NONE);
        return sample;
    }
    // Closes the sample before popping it, as the close adds to the parent's child time and the
    // pop then makes the parent current. PopAt(0) adds no time, because an end that isn't after
    // the start counts as zero.
    void PopAt(uint64_t us_end)
    {
        vtlSample* sample = tree_.currentParent;
        Sample_Close(sample, us_end);
        SampleTree_Pop(&tree_, sample);
    }
    // The root is a pooled sample too, so an empty tree counts 1.
    int32_t InUse() { return ObjectAllocator_NbInUse(tree_.allocator); }
    // What the worker does when a top-level sample closes: detach and seal it.
    vtlSample* CloseTopLevel()
    {
        // Needs exactly one top-level sample, already closed; a second one would be dropped from
        // the root unsealed.
        vtlSample* top_level = tree_.root->first_child;
        tree_.root->first_child = tree_.root->last_child = nullptr;
        // Child counts go into the ids, so the count starts again at zero for the next top-level
        // sample.
        tree_.root->nb_children = 0;
        SampleTree_SealTopLevel(&tree_, top_level);
        return top_level;
    }
    // A closed top-level sample with a child and a grandchild: three samples.
    vtlSample* CloseTreeOfThree(uint32_t hash)
    {
        Push(hash);
        Push(hash + 1);
        Push(hash + 2);
        PopAt(0);
        PopAt(0);
        PopAt(0);
        return CloseTopLevel();
    }

    SampleTree tree_;
    CountingAllocator allocator_;
    std::optional<ScopedAllocHooks> hooks_;
};

TEST_F(SampleTreeTest, PlainPushesOfOneNameGiveDistinctChildrenAndIds)
{
    vtlSample* parent = Push(7);
    vtlSample* first = Push(42);
    PopAt(0);
    vtlSample* second = Push(42);
    PopAt(0);
    EXPECT_NE(first, second);
    EXPECT_EQ(parent->nb_children, 2u);
    EXPECT_EQ(parent->first_child, first);
    EXPECT_EQ(parent->last_child, second);
    EXPECT_EQ(first->next_sibling, second);
    // Both ids start from the same parent and name; only the count of earlier children, 0 then 1,
    // keeps them apart.
    EXPECT_EQ(first->unique_id, Combine(Combine(parent->unique_id, 42), 0));
    EXPECT_EQ(second->unique_id, Combine(Combine(parent->unique_id, 42), 1));
    EXPECT_EQ(parent->unique_id, Combine(Combine(0, 7), 0)); // under a fresh root
}

TEST_F(SampleTreeTest, MergeRepeatsReopensTheSameNamedChildWithoutTakingASample)
{
    Push(1);
    vtlSample* first = Push(2, VTL_SAMPLE_FLAG_MERGE_REPEATS);
    PopAt(0);
    // An unchanged count after the second push shows that the child was reused, as nothing had
    // been given back to the pool to draw on.
    int32_t allocated = tree_.allocator->nb_allocated.load();
    SamplePushResult result;
    vtlSample* again = Push(2, VTL_SAMPLE_FLAG_MERGE_REPEATS, &result);
    EXPECT_EQ(result, SAMPLE_PUSH_REPEAT);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->call_count, 2u);
    EXPECT_EQ(tree_.currentParent, first);
    EXPECT_EQ(tree_.allocator->nb_allocated.load(), allocated);
    EXPECT_EQ(first->parent->nb_children, 1u);
}

TEST_F(SampleTreeTest, MergeRecursionCountsALevelOnTheCurrentSample)
{
    vtlSample* outer = Push(5);
    SamplePushResult result;
    // The push returns the sample that is already open instead of a child: one level of recursion
    // and two calls, with currentParent unmoved.
    vtlSample* inner = Push(5, VTL_SAMPLE_FLAG_MERGE_RECURSION, &result);
    EXPECT_EQ(result, SAMPLE_PUSH_RECURSION);
    EXPECT_EQ(inner, outer);
    EXPECT_EQ(tree_.currentParent, outer);
    EXPECT_EQ(outer->nb_children, 0u);
    EXPECT_EQ(outer->recursion_depth, 1);
    EXPECT_EQ(outer->max_recursion_depth, 1);
    EXPECT_EQ(outer->call_count, 2u);
}

TEST_F(SampleTreeTest, WithBothMergeFlagsASameNamedChildWinsOverRecursion)
{
    vtlSample* outer = Push(5);
    // Pushed without flags, so it becomes a child although it shares its parent's name. The next
    // push can then match either the child or the current sample.
    vtlSample* child = Push(5);
    PopAt(0);
    SamplePushResult result;
    vtlSample* pushed = Push(5, VTL_SAMPLE_FLAG_MERGE_REPEATS | VTL_SAMPLE_FLAG_MERGE_RECURSION, &result);
    EXPECT_EQ(result, SAMPLE_PUSH_REPEAT);
    EXPECT_EQ(pushed, child);
    EXPECT_EQ(outer->recursion_depth, 0);
}

TEST_F(SampleTreeTest, SendOnCloseMarksTheNewSample)
{
    Push(1);
    vtlSample* marked = Push(2, VTL_SAMPLE_FLAG_SEND_ON_CLOSE);
    EXPECT_EQ(tree_.sendSampleOnClose, marked);
}

TEST_F(SampleTreeTest, ClosingAddsTimeFromTheRightStart)
{
    struct Case {
        const char* what;
        uint32_t call_count;
        uint16_t max_recursion_depth;
        uint64_t us_start, us_latest_start, us_end;
        uint64_t added;
    };
    // The length starts at 1000 and the parent's child time at 7, so an overwrite would show.
    // Reopened samples count from us_latest_start: 310 - 300 adds 10, not 310 - 100. Their
    // call_count exceeds max_recursion_depth by more than one, as in 3 against 1, where pure
    // recursion has 2 against 1. A clock that runs backwards adds 0 instead of wrapping.
    const Case cases[] = {
        {"plain", 1, 0, 100, 0, 150, 50},
        {"clock earlier than the start", 1, 0, 100, 0, 90, 0},
        {"merged repeat: from the latest start", 2, 0, 100, 300, 310, 10},
        {"reopened after an earlier call recursed: from the latest start", 3, 1, 100, 300, 310, 10},
        {"reopened and recursing in this call: from the latest start", 4, 2, 100, 300, 350, 50},
        {"recursion, never reopened: from the first start", 2, 1, 100, 0, 130, 30},
    };
    for (const Case& c : cases) {
        vtlSample parent = {};
        vtlSample sample = {};
        sample.parent = &parent;
        sample.call_count = c.call_count;
        sample.max_recursion_depth = c.max_recursion_depth;
        sample.us_start = c.us_start;
        sample.us_latest_start = c.us_latest_start;
        sample.us_length = 1000;
        parent.us_children_length = 7;
        Sample_Close(&sample, c.us_end);
        EXPECT_EQ(sample.us_length, 1000 + c.added) << c.what;
        EXPECT_EQ(parent.us_children_length, 7 + c.added) << c.what;
    }
}

TEST_F(SampleTreeTest, PushFailingToGetASampleLeavesTheTreeUnchanged)
{
    vtlSample* parent = Push(1);
    // The next request to the hook fails, and the pool has nothing spare, so the push must fail
    // before it links or counts anything.
    allocator_.FailNthOnThisThread(1);
    vtlSample* sample = nullptr;
    SamplePushResult result;
    EXPECT_EQ(SampleTree_Push(&tree_, 2, VTL_SAMPLE_FLAG_NONE, &sample, &result), VTL_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(tree_.currentParent, parent);
    EXPECT_EQ(parent->nb_children, 0u);
    EXPECT_EQ(parent->first_child, nullptr);
}

// Builds root -> A (open) -> [C (closed), B (open)] at the times given, and
// returns the copy of the whole tree.
class CopyTest : public SampleTreeTest {
protected:
    // The root starts at 0 and A at 100. C is closed with 150 - 110 = 40, which A already holds as
    // child time, and B is left as the current sample.
    void Build()
    {
        a_ = Push(10);
        a_->us_start = 100;
        c_ = Push(30);
        c_->us_start = 110;
        PopAt(150); // C: 40
        b_ = Push(20);
        b_->us_start = 200;
    }
    vtlSample *a_, *b_, *c_;
};

TEST_F(CopyTest, CopyKeepsTheFieldsAndTheShape)
{
    Build();
    vtlSample* copy = nullptr;
    // Copies from the root with no parent, so the links must lead within the copy, not back to the
    // source. The copy is the caller's to hand back with FreeSamples.
    ASSERT_EQ(SampleTree_CopySample(&copy, nullptr, tree_.allocator, tree_.root), VTL_ERROR_NONE);
    vtlSample* a = copy->first_child;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(copy->parent, nullptr);
    EXPECT_EQ(a->parent, copy);
    EXPECT_EQ(a->unique_id, a_->unique_id);
    EXPECT_EQ(a->nb_children, 2u);
    EXPECT_EQ(a->first_child->name_hash, 30u);
    EXPECT_EQ(a->first_child->us_length, 40u);
    EXPECT_EQ(a->last_child->name_hash, 20u);
    EXPECT_EQ(a->last_child->us_start, 200u);
    EXPECT_EQ(a->us_children_length, 40u);
    FreeSamples(copy, tree_.allocator);
}

TEST_F(CopyTest, CloseOpenSamplesExtendsOnlyTheOpenChain)
{
    Build();
    vtlSample *copy = nullptr, *copied_current = nullptr;
    ASSERT_EQ(SampleTree_CopyTree(&tree_, &copy, &copied_current), VTL_ERROR_NONE);
    EXPECT_EQ(copied_current, copy->first_child->last_child);
    // Works from the deepest open sample up: B gets 500 - 200 = 300, which goes into A's child
    // time, then A gets 500 - 100 = 400 and the root 500 - 0.
    CloseOpenSamples(copied_current, 500);
    vtlSample* a = copy->first_child;
    vtlSample* c = a->first_child;
    vtlSample* b = a->last_child;
    EXPECT_EQ(copy->us_length, 500u); // the copied root is closed too
    EXPECT_EQ(a->us_length, 400u);
    EXPECT_EQ(b->us_length, 300u);
    EXPECT_EQ(c->us_length, 40u); // the completed sibling keeps its length
    EXPECT_EQ(a->us_children_length, 40u + 300u);
    EXPECT_EQ(b_->us_length, 0u); // the source is untouched
    FreeSamples(copy, tree_.allocator);
}

TEST_F(CopyTest, CloseOpenSamplesStopsAtTheDeepestOpenSample)
{
    // A is open; its last child B has just closed, and B's own last child D
    // closed before it. Only the root and A are open: B and D must keep
    // their lengths, or their time would be counted twice.
    Build();
    vtlSample* d = Push(40);
    d->us_start = 210;
    PopAt(220); // D: 10
    PopAt(260); // B: 60, as the close that triggers a copy would leave it
    ASSERT_EQ(tree_.currentParent, a_);

    vtlSample *copy = nullptr, *copied_current = nullptr;
    ASSERT_EQ(SampleTree_CopyTree(&tree_, &copy, &copied_current), VTL_ERROR_NONE);
    // The open end is the copy of currentParent, not the last sample down the last_child links.
    // Closing from B would add its 60 again: B would reach 120 and A's child time 160.
    EXPECT_EQ(copied_current, copy->first_child);
    CloseOpenSamples(copied_current, 260);
    vtlSample* a = copy->first_child;
    vtlSample* b = a->last_child;
    EXPECT_EQ(a->us_length, 160u);
    EXPECT_EQ(b->us_length, 60u);
    EXPECT_EQ(b->us_children_length, 10u);
    EXPECT_EQ(b->first_child->us_length, 10u);
    EXPECT_EQ(a->us_children_length, 40u + 60u);
    FreeSamples(copy, tree_.allocator);
}

TEST_F(SampleTreeTest, ACopyClosesAReopenedRepeatThatIsNotItsParentsLastChild)
{
    // T { A (merged), B, A (reopened, open) }: the open path is root, T, A,
    // while T's last child is the closed B, which must keep its length.
    vtlSample* t = Push(1);
    vtlSample* a = Push(2, VTL_SAMPLE_FLAG_MERGE_REPEATS);
    a->us_start = 100;
    PopAt(200);
    vtlSample* b = Push(3);
    b->us_start = 200;
    PopAt(300);
    SamplePushResult result;
    ASSERT_EQ(Push(2, VTL_SAMPLE_FLAG_MERGE_REPEATS, &result), a);
    ASSERT_EQ(result, SAMPLE_PUSH_REPEAT);
    // Times are set by hand in these tests, so the moment of reopening has to be written too.
    // Closing at 900 then adds 900 - 400 = 500 to the 100 of the first call.
    a->us_latest_start = 400;

    vtlSample *copy = nullptr, *copied_current = nullptr;
    ASSERT_EQ(SampleTree_CopyTree(&tree_, &copy, &copied_current), VTL_ERROR_NONE);
    vtlSample* copied_t = copy->first_child;
    // A is open but is not the last child, so following last_child from the root would end at B.
    ASSERT_EQ(copied_current, copied_t->first_child);
    CloseOpenSamples(copied_current, 900);
    EXPECT_EQ(copied_t->first_child->us_length, 100u + 500u);
    EXPECT_EQ(copied_t->last_child->us_length, 100u);
    EXPECT_EQ(copied_t->us_length, 900u);
    EXPECT_EQ(copied_t->us_children_length, 100u + 100u + 500u);
    EXPECT_EQ(t->us_length, 0u);
    FreeSamples(copy, tree_.allocator);
}

TEST_F(SampleTreeTest, TreesDeeperThanAStackAreCopiedClosedAndFlattened)
{
    // Far deeper than a recursive walk of the worker's stack survives.
    const uint32_t depth = 300000;
    // Each sample is the only child of the one before and starts at i, so the deepest has hash
    // 300000 and start 299999, and closing at 300000 gives it length 1.
    for (uint32_t i = 0; i < depth; i++)
        Push(i + 1)->us_start = i;
    vtlSample *copy = nullptr, *copied_current = nullptr;
    ASSERT_EQ(SampleTree_CopyTree(&tree_, &copy, &copied_current), VTL_ERROR_NONE);
    CloseOpenSamples(copied_current, depth);
    EXPECT_EQ(copied_current->name_hash, depth);
    EXPECT_EQ(copied_current->us_length, 1u);
    EXPECT_EQ(copy->first_child->us_length, depth);
    // Source and copy each hold 300000 samples and a root.
    EXPECT_EQ(InUse(), 2 * (int32_t)(depth + 1));
    FreeSamples(copy, tree_.allocator);
    EXPECT_EQ(InUse(), (int32_t)depth + 1);
    while (tree_.currentParent != tree_.root)
        PopAt(0);
}

TEST_F(SampleTreeTest, MergedRecursionCountsPastSixteenBits)
{
    vtlSample* sample = Push(5, VTL_SAMPLE_FLAG_MERGE_RECURSION);
    // Past 65535: a 16-bit counter would show 70000 - 65536 = 4464.
    const uint32_t levels = 70000;
    for (uint32_t i = 0; i < levels; i++)
        ASSERT_EQ(Push(5, VTL_SAMPLE_FLAG_MERGE_RECURSION), sample);
    EXPECT_EQ(sample->recursion_depth, levels);
    EXPECT_EQ(sample->max_recursion_depth, levels);
    EXPECT_EQ(sample->call_count, levels + 1);
}

TEST_F(CopyTest, AFailedCopyGivesBackWhatItTook)
{
    Build();
    int32_t in_use = InUse();
    // The pool is empty, so each copied sample needs the hook: fail the third.
    allocator_.FailNthOnThisThread(3);
    // A value that isn't null shows that the failed copy itself resets the pointer.
    vtlSample* copy = reinterpret_cast<vtlSample*>(1);
    EXPECT_EQ(SampleTree_CopySample(&copy, nullptr, tree_.allocator, tree_.root), VTL_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(InUse(), in_use);
    // The two samples taken before the third request failed are back in the pool.
    EXPECT_EQ(ObjectAllocator_NbFree(tree_.allocator), 2);
}

TEST_F(SampleTreeTest, FlattenChainsASubtreeInPreOrder)
{
    Push(1);
    Push(2);
    Push(3);
    PopAt(0);
    PopAt(0);
    Push(4);
    PopAt(0);
    PopAt(0);
    vtlSample* r;
    ASSERT_EQ(SampleTree_CopySample(&r, nullptr, tree_.allocator, tree_.root->first_child), VTL_ERROR_NONE);
    vtlSample* a = r->first_child;
    vtlSample* a1 = a->first_child;
    vtlSample* b = r->last_child;
    // Starts at 3 to show that the count is added to, not set: 3 + 4 samples = 7.
    uint32_t count = 3;
    EXPECT_EQ(FlattenSamples(r, &count), b);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(r->free_link, a);
    EXPECT_EQ(a->free_link, a1);
    EXPECT_EQ(a1->free_link, b);
    EXPECT_EQ(b->free_link, nullptr);
    // Flattening clears r's child links, so the subtree is now reached through free_link, from r
    // to b.
    EXPECT_EQ(r->first_child, nullptr);
    EXPECT_EQ(r->nb_children, 0u);
    // FlattenSamples returns the last sample of the range and adds its length to count, which is
    // what FreeRange needs to take all four back at once.
    ObjectAllocator_FreeRange(tree_.allocator, r, b, 4);
}

TEST_F(SampleTreeTest, FreeSamplesGivesBackASingleCopyOrAWholeOne)
{
    Push(1);
    PopAt(0);
    vtlSample* single;
    ASSERT_EQ(SampleTree_CopySample(&single, nullptr, tree_.allocator, tree_.root->first_child), VTL_ERROR_NONE);
    EXPECT_EQ(InUse(), 3);
    FreeSamples(single, tree_.allocator);
    EXPECT_EQ(InUse(), 2);
    EXPECT_EQ(ObjectAllocator_NbFree(tree_.allocator), 1);

    Push(2);
    PopAt(0);
    Push(3);
    Push(4);
    PopAt(0);
    PopAt(0);
    vtlSample* whole; // the root and its four samples below
    ASSERT_EQ(SampleTree_CopySample(&whole, nullptr, tree_.allocator, tree_.root), VTL_ERROR_NONE);
    EXPECT_EQ(InUse(), 10);
    FreeSamples(whole, tree_.allocator);
    EXPECT_EQ(InUse(), 5);
    // Five, not six: pushing 2 reused the sample freed with the single copy.
    EXPECT_EQ(ObjectAllocator_NbFree(tree_.allocator), 5);
}

TEST_F(SampleTreeTest, ATreeTakenBackGoesStraightToThePoolAndTheChainStaysWhole)
{
    vtlSample* kept = CloseTreeOfThree(10);
    vtlSample* dropped = CloseTreeOfThree(20);
    EXPECT_EQ(dropped->nb_tree_samples, 3u);
    SampleTree_TakeBackTopLevel(&tree_, dropped);
    EXPECT_EQ(InUse(), 4);
    // With the newest tree gone, the chain has to end where the kept tree ends; a tail left on a
    // returned sample would link the next tree to the wrong place.
    EXPECT_EQ(tree_.chain_tail, kept->chain_end);

    // The dropped samples are reused first, and nothing comes from the hook;
    // the chain then runs from the kept tree to the new one.
    int32_t allocated = tree_.allocator->nb_allocated.load();
    vtlSample* next = CloseTreeOfThree(30);
    // The pool hands out the returned top-level sample first, so the new tree starts at the
    // dropped one's address.
    EXPECT_EQ(next, dropped);
    EXPECT_EQ(tree_.allocator->nb_allocated.load(), allocated);
    EXPECT_EQ(kept->chain_end->free_link, next);
    SampleTree_TakeBackTopLevel(&tree_, next);
    EXPECT_EQ(tree_.chain_tail, kept->chain_end);
    EXPECT_EQ(InUse(), 4);
}

TEST_F(SampleTreeTest, TheOnlyTreeTakenBackLeavesAnEmptyChain)
{
    vtlSample* dropped = CloseTreeOfThree(10);
    SampleTree_TakeBackTopLevel(&tree_, dropped);
    // No tree is left for the tail to fall back to, so both ends must be cleared, or the next tree
    // would be linked behind a returned sample.
    EXPECT_EQ(tree_.chain_head, nullptr);
    EXPECT_EQ(tree_.chain_tail, nullptr);
    EXPECT_EQ(InUse(), 1);
    EXPECT_EQ(CloseTreeOfThree(20), dropped);
}

} // namespace
