// Times of merged samples against the time really spent, for every
// combination of the two merge flags: recursion inside a merged repeat, a
// merged repeat inside a recursion, and the send-on-close copy of a tree
// whose open sample has been reopened and is recursing. The test reads the
// instance's own clock around every open and close, so each call's true
// length is known to lie between two readings and the bounds are exact even
// on a loaded machine: spinning only makes the calls and the gaps between
// them long enough that a wrong start cannot hide.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "sampling_fixture.h"

using namespace sampling_test;

namespace {

/* What a name's samples must add up to: every outermost call of the name
   (one not made while the name was already open) lies between two readings
   of the clock taken outside and inside the calls. */
struct NameTimes {
    uint64_t lower = 0;
    uint64_t upper = 0;
    uint32_t calls = 0;
    uint64_t first_before = UINT64_MAX; // the first call's start lies between these two
    uint64_t first_after = 0;
};
using Expected = std::map<std::string, NameTimes>;

/* Runs the instrumented code and keeps the expected times per name. */
class Timeline {
public:
    explicit Timeline(uint32_t merge_flags) : merge_flags_(merge_flags) { }

    /* Opens a sample with the case's merge flags (Merged) or with the given ones. */
    void Merged(const char* name) { Begin(name, merge_flags_); }
    void Begin(const char* name, uint32_t flags)
    {
        Open open{name, flags, Now(), 0, true};
        for (const Open& enclosing : stack_)
            open.outermost = open.outermost && enclosing.name != name;
        _vtl_BeginCPUSample(name, flags, nullptr);
        open.after_begin = Now();
        NameTimes& times = expected_[name];
        times.calls++;
        if (times.first_before == UINT64_MAX) {
            times.first_before = open.before_begin;
            times.first_after = open.after_begin;
        }
        stack_.push_back(open);
    }
    void End()
    {
        Open open = stack_.back();
        stack_.pop_back();
        uint64_t before_end = Now();
        _vtl_EndCPUSample();
        uint64_t after_end = Now();
        Account(&expected_, open, before_end, after_end);
        if (open.flags & VTL_SAMPLE_FLAG_SEND_ON_CLOSE) {
            // The copy closes the samples still open at this close, which
            // lies between the two readings.
            at_copy_ = expected_;
            for (const Open& still_open : stack_)
                Account(&at_copy_, still_open, before_end, after_end);
        }
    }
    const Expected& AtCopy() const { return at_copy_; }
    const Expected& Final() const { return expected_; }

private:
    struct Open {
        std::string name;
        uint32_t flags;
        uint64_t before_begin, after_begin;
        bool outermost;
    };
    static void Account(Expected* expected, const Open& open, uint64_t before_end, uint64_t after_end)
    {
        if (!open.outermost)
            return;
        NameTimes& times = (*expected)[open.name];
        times.lower += before_end - open.after_begin;
        times.upper += after_end - open.before_begin;
    }

    uint32_t merge_flags_;
    std::vector<Open> stack_;
    Expected expected_;
    Expected at_copy_;
};

/* Each case's code runs under a plain top-level sample "T". */
using Scenario = void (*)(Timeline& run);

void RecursiveF(Timeline& run, int depth)
{
    run.Merged("F");
    Spin(200);
    if (depth > 0)
        RecursiveF(run, depth - 1);
    run.End();
}

// A recursive function called three times under one parent, gaps between calls.
void RecursionInsideARepeat(Timeline& run)
{
    run.Begin("P", VTL_SAMPLE_FLAG_NONE);
    for (int call = 0; call < 3; call++) {
        RecursiveF(run, 2);
        Spin(500);
    }
    run.End();
}

// A recursive R whose every level calls the recursive F twice: F is reopened
// while R recurses, and recurses itself.
void RecursiveR(Timeline& run, int depth)
{
    run.Merged("R");
    Spin(100);
    for (int call = 0; call < 2; call++) {
        RecursiveF(run, 1);
        Spin(300);
    }
    if (depth > 0)
        RecursiveR(run, depth - 1);
    run.End();
}
void RepeatInsideARecursion(Timeline& run) { RecursiveR(run, 2); }

// M runs once, then again recursing; a send-on-close sample inside the second
// call publishes a copy while M (and T) are open.
void CopyOfAnOpenMergedSample(Timeline& run)
{
    run.Merged("M");
    Spin(200);
    run.End();
    Spin(500);
    run.Merged("M");
    Spin(200);
    run.Merged("M");
    Spin(100);
    run.Begin("S", VTL_SAMPLE_FLAG_SEND_ON_CLOSE);
    Spin(200);
    run.End();
    Spin(100);
    run.End();
    Spin(100);
    run.End();
}

struct ScenarioCase {
    const char* name;
    Scenario scenario;
    bool copies; // publishes a send-on-close copy before the complete tree
};
const ScenarioCase kScenarios[] = {
    {"RecursionInsideARepeat", RecursionInsideARepeat, false},
    {"RepeatInsideARecursion", RepeatInsideARecursion, false},
    {"CopyOfAnOpenMergedSample", CopyOfAnOpenMergedSample, true},
};

struct FlagCombination {
    const char* name;
    uint32_t flags;
};
const FlagCombination kFlagCombinations[] = {
    {"NoMerge", VTL_SAMPLE_FLAG_NONE},
    {"MergeRepeats", VTL_SAMPLE_FLAG_MERGE_REPEATS},
    {"MergeRecursion", VTL_SAMPLE_FLAG_MERGE_RECURSION},
    {"MergeBoth", VTL_SAMPLE_FLAG_MERGE_REPEATS | VTL_SAMPLE_FLAG_MERGE_RECURSION},
};

using Case = std::tuple<FlagCombination, ScenarioCase>;

void PrintTo(const FlagCombination& combination, std::ostream* out) { *out << combination.name; }
void PrintTo(const ScenarioCase& scenario, std::ostream* out) { *out << scenario.name; }

/* Per name hash (names reach the string table through the queue, hashes
   always arrive), the samples that have no ancestor of the same name. */
struct Totals {
    uint64_t length = 0;
    uint32_t calls = 0;
    uint64_t first_start = UINT64_MAX;
};

void Collect(const CapturedSample& sample, std::vector<uint32_t>* open_names, std::map<uint32_t, Totals>* totals)
{
    Totals& totals_of_name = (*totals)[sample.name_hash];
    totals_of_name.calls += sample.call_count;
    bool outermost = std::find(open_names->begin(), open_names->end(), sample.name_hash) == open_names->end();
    if (outermost) {
        totals_of_name.length += sample.us_length;
        totals_of_name.first_start = std::min(totals_of_name.first_start, sample.us_start);
    }
    open_names->push_back(sample.name_hash);
    for (const CapturedSample& child : sample.children)
        Collect(child, open_names, totals);
    open_names->pop_back();
}

/* No sample's children add up to more than the sample itself. */
void ExpectChildrenWithinParents(const CapturedSample& sample, const std::string& path)
{
    uint64_t children = 0;
    for (const CapturedSample& child : sample.children) {
        children += child.us_length;
        EXPECT_LE(child.us_length, sample.us_length) << "child " << child.name << " outlasts " << path;
        ExpectChildrenWithinParents(child, path + "/" + child.name);
    }
    EXPECT_LE(children, sample.us_length) << "the children of " << path << " outlast it";
    EXPECT_EQ(sample.us_self, sample.us_length - std::min(children, sample.us_length)) << path;
}

void ExpectTimes(const CapturedTree& tree, const Expected& expected, const char* which)
{
    SCOPED_TRACE(which);
    ExpectChildrenWithinParents(tree.root, tree.root.name);
    std::vector<uint32_t> open_names;
    std::map<uint32_t, Totals> totals;
    Collect(tree.root, &open_names, &totals);
    for (const auto& [name, times] : expected) {
        const Totals& got = totals[Hash(name.c_str())];
        EXPECT_GE(got.length, times.lower) << name << ": less than the time spent in it";
        EXPECT_LE(got.length, times.upper) << name << ": more than the time spent in it";
        EXPECT_EQ(got.calls, times.calls) << name << ": every call is counted once";
        EXPECT_GE(got.first_start, times.first_before) << name << ": the start is the first call's";
        EXPECT_LE(got.first_start, times.first_after) << name << ": the start is the first call's";
    }
}

class MergedTimesTest : public SamplingInstanceTest, public ::testing::WithParamInterface<Case> { };

TEST_P(MergedTimesTest, MergedTotalsAreTheTimeSpentAndFitInTheirParents)
{
    const auto& [combination, scenario] = GetParam();
    std::string me = CurrentThreadProfiler()->name;
    Timeline run(combination.flags);
    run.Begin("T", VTL_SAMPLE_FLAG_NONE);
    scenario.scenario(run);
    run.End();

    size_t count = scenario.copies ? 2 : 1;
    std::vector<CapturedTree> trees = capture_.WaitFor(me, count);
    ASSERT_EQ(trees.size(), count);
    if (scenario.copies) {
        EXPECT_EQ(trees[0].partial_tree, 1u);
        ExpectTimes(trees[0], run.AtCopy(), "send-on-close copy");
    }
    EXPECT_EQ(trees.back().partial_tree, 0u);
    ExpectTimes(trees.back(), run.Final(), "complete tree");
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(FlagCombinations, MergedTimesTest,
                         ::testing::Combine(::testing::ValuesIn(kFlagCombinations), ::testing::ValuesIn(kScenarios)),
                         CaseName);

} // namespace
