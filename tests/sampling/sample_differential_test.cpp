// A randomised differential test of the sample path. Several threads open
// and close samples at random, nested at random depths (now and then past
// what an event tree holds, and past 256 levels), with every combination
// of flags the calls allow, stray closes with nothing open, names drawn
// from thousands (a few of them hot, so repeats and recursion merge), with
// and without cells, and with long gaps that need tick-base events. Each
// thread keeps a model of its trees, built by the merge, id and closing
// rules, with every time bounded by clock readings taken around each call.
// Every tree the sample-tree handler sees and every tree in the recording
// must match the model's, in order, with nothing lost; without a handler
// the trees that need no samples take the path straight from their events.
// Now and then a thread raises a signal whose handler samples, and forks:
// the child's calls must leave no trace.
//
// Briefly by default; VTL_DIFFERENTIAL_SECONDS=<seconds per run> runs it for
// longer, with gaps up to 1.1 s. A failure names the seed of its thread;
// VTL_DIFFERENTIAL_SEED=<seed> runs the same programs again (the timing
// differs).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "flat_trees.h"
#include "sampling_fixture.h"
#include "support/recording.h"

using namespace sampling_test;

namespace {

#if defined(__SANITIZE_THREAD__)
const bool kMayFork = false; // the thread sanitizer's runtime does not follow a fork of many threads
#else
const bool kMayFork = true;
#endif

const uint32_t kNbNames = 3000;
const uint32_t kNbHotNames = 6;

double RunSeconds()
{
    const char* text = getenv("VTL_DIFFERENTIAL_SECONDS");
    double seconds = text != nullptr ? atof(text) : 0.0;
    return seconds > 0.0 ? seconds : 1.0;
}

/* The call sites' cells, shared by every thread as call sites are. */
uint32_t g_cells[kNbNames];
std::vector<std::string> g_names;

/* A time known to lie between two bounds. */
struct Bounds {
    uint64_t lower = 0;
    uint64_t upper = 0;
    void Add(uint64_t add_lower, uint64_t add_upper)
    {
        lower += add_lower;
        upper += add_upper;
    }
};

struct ModelSample {
    uint32_t name_hash = 0;
    uint32_t unique_id = 0;
    int parent = -1;
    std::vector<int> children;
    uint32_t nb_children = 0;
    uint32_t call_count = 1;
    uint32_t recursion_depth = 0;
    uint32_t max_recursion_depth = 0;
    Bounds start;        /* of the first call */
    Bounds call_start;   /* of the call that a close would end */
    Bounds length;       /* all merged calls */
    Bounds children_sum; /* the children's lengths */
};

struct ModelTree {
    uint32_t partial_tree = 0;
    std::vector<FlatSample> samples;
    std::vector<Bounds> start, length, self; /* per record */
};

uint64_t Floor0(int64_t value) { return value < 0 ? 0 : (uint64_t)value; }

/* One thread's tree by the rules of the sample calls. Samples live in an
   arena that is reset with each top-level tree; index 0 is the root. */
class TreeModel {
public:
    TreeModel() { Reset(); }

    bool AtRoot() const { return current_ == 0; }
    bool CopyPending() const { return send_on_close_ >= 0; }
    uint32_t Depth() const { return depth_; }

    void Open(uint32_t name_hash, uint32_t flags, uint64_t before, uint64_t after)
    {
        ModelSample& parent = samples_[current_];
        if (flags & VTL_SAMPLE_FLAG_MERGE_REPEATS) {
            for (int child : parent.children) {
                if (samples_[child].name_hash == name_hash) {
                    samples_[child].call_count++;
                    samples_[child].call_start = {before, after};
                    current_ = child;
                    depth_++;
                    return;
                }
            }
        }
        if ((flags & VTL_SAMPLE_FLAG_MERGE_RECURSION) && current_ != 0 && parent.name_hash == name_hash) {
            parent.recursion_depth++;
            parent.max_recursion_depth = std::max(parent.max_recursion_depth, parent.recursion_depth);
            parent.call_count++;
            return;
        }
        ModelSample sample;
        sample.name_hash = name_hash;
        sample.unique_id = Sample_CombineHash(Sample_CombineHash(parent.unique_id, name_hash), parent.nb_children);
        sample.parent = current_;
        sample.start = sample.call_start = {before, after};
        parent.nb_children++;
        samples_.push_back(sample);
        const int index = (int)samples_.size() - 1;
        samples_[current_].children.push_back(index);
        if (flags & VTL_SAMPLE_FLAG_SEND_ON_CLOSE)
            send_on_close_ = index;
        current_ = index;
        depth_++;
    }

    /* Adds the trees the close publishes, in order; a close with nothing open does nothing. */
    void Close(uint64_t before, uint64_t after, std::vector<ModelTree>* published)
    {
        if (current_ == 0)
            return;
        ModelSample& sample = samples_[current_];
        if (sample.recursion_depth != 0) {
            sample.recursion_depth--;
            return;
        }
        CloseAt(current_, before, after);
        const int closed = current_;
        current_ = sample.parent;
        depth_--;
        if (current_ == 0) {
            published->push_back(Flatten(closed, 0));
            Reset();
            return;
        }
        if (closed == send_on_close_) {
            send_on_close_ = -1;
            // The copy closes the samples still open at this close.
            std::vector<ModelSample> saved = samples_;
            for (int open = current_; open != 0; open = samples_[open].parent)
                CloseAt(open, before, after);
            published->push_back(Flatten(samples_[0].children[0], 1));
            samples_ = saved;
        }
    }

private:
    void Reset()
    {
        samples_.assign(1, ModelSample());
        current_ = 0;
        depth_ = 0;
        send_on_close_ = -1;
    }

    void CloseAt(int index, uint64_t before, uint64_t after)
    {
        ModelSample& sample = samples_[index];
        const uint64_t lower = Floor0((int64_t)(before - sample.call_start.upper));
        const uint64_t upper = Floor0((int64_t)(after - sample.call_start.lower));
        sample.length.Add(lower, upper);
        samples_[sample.parent].children_sum.Add(lower, upper);
    }

    ModelTree Flatten(int top, uint32_t partial_tree) const
    {
        ModelTree tree;
        tree.partial_tree = partial_tree;
        std::vector<std::pair<int, uint32_t>> stack = {{top, 0}};
        while (!stack.empty()) {
            auto [index, depth] = stack.back();
            stack.pop_back();
            const ModelSample& sample = samples_[index];
            FlatSample flat;
            flat.name_hash = sample.name_hash;
            flat.unique_id = sample.unique_id;
            flat.depth = depth;
            flat.nb_children = sample.nb_children;
            flat.call_count = sample.call_count;
            flat.max_recursion_depth = sample.max_recursion_depth;
            tree.samples.push_back(flat);
            tree.start.push_back(sample.start);
            tree.length.push_back(sample.length);
            tree.self.push_back({Floor0((int64_t)(sample.length.lower - sample.children_sum.upper)),
                                 Floor0((int64_t)(sample.length.upper - sample.children_sum.lower))});
            for (auto child = sample.children.rbegin(); child != sample.children.rend(); ++child)
                stack.push_back({*child, depth + 1});
        }
        return tree;
    }

    std::vector<ModelSample> samples_;
    int current_;
    uint32_t depth_;
    int send_on_close_;
};

/* One thread's run: its calls, and the trees its model expects. */
struct ThreadRun {
    std::string name;
    uint32_t seed = 0;
    std::vector<ModelTree> expected;
    uint32_t nb_forks = 0;
    uint32_t nb_opens = 0;
    uint32_t nb_signals = 0;
};

/* A signal handler that samples, raised by its thread between two of its
   calls: its sample goes inside whatever sample the thread has open. It
   notes the clock around its calls, and its thread adds them to its model
   once the handler has run (a handler must not allocate). */
struct SignalSample {
    uint32_t flags;
    bool ran;
    uint64_t before_open, after_open, before_close, after_close;
};
thread_local SignalSample t_signal = {};
uint32_t g_signal_cell = 0;

void SamplingSignalHandler(int)
{
    SignalSample& signal = t_signal;
    signal.before_open = Now();
    _vtl_BeginCPUSample("Signal", signal.flags, &g_signal_cell);
    signal.after_open = Now();
    signal.before_close = Now();
    _vtl_EndCPUSample();
    signal.after_close = Now();
    signal.ran = true;
}

/* A forked child's calls, which must do nothing; it exits 0 when it saw no instance. */
[[noreturn]] void ChildCalls()
{
    int status = _vtl_GetGlobalInstance() == nullptr ? 0 : 1;
    for (int i = 0; i < 100; i++) {
        _vtl_BeginCPUSample("ForkedChild", VTL_SAMPLE_FLAG_NONE, nullptr);
        _vtl_LogText("forked child");
        _vtl_EndCPUSample();
    }
    _exit(status);
}

void RunThread(ThreadRun* run, double seconds, bool long_run, bool may_fork)
{
    _vtl_SetCurrentThreadName(run->name.c_str());
    std::mt19937 random(run->seed);
    auto chance = [&](uint32_t per_million) { return random() % 1000000u < per_million; };
    TreeModel model;
    const uint64_t end = Now() + (uint64_t)(seconds * 1e6);
    uint32_t max_depth = 4;
    bool descending = false;
    while (Now() < end || !model.AtRoot()) {
        const bool finishing = Now() >= end;
        if (model.AtRoot()) {
            // A new tree: mostly shallow, sometimes straight down past an
            // event tree's depth or past 256 levels, then at random.
            uint32_t kind = random() % 100;
            max_depth = kind < 95 ? 1 + random() % 6 : kind < 99 ? 60 + random() % 20 : 250 + random() % 30;
            descending = max_depth > 6;
            if (chance(5000)) {
                _vtl_EndCPUSample(); // a close with nothing open does nothing
                model.Close(0, 0, &run->expected);
            }
        }
        if (model.Depth() >= max_depth)
            descending = false;
        const bool open =
            !finishing && model.Depth() < max_depth && (model.AtRoot() || descending || random() % 100 < 45);
        if (open) {
            const uint32_t index = random() % 4 != 0 ? random() % kNbHotNames : random() % kNbNames;
            uint32_t flags = random() % 16;
            if (!model.AtRoot())
                flags &= ~(uint32_t)VTL_SAMPLE_FLAG_TOP_LEVEL;
            if (model.CopyPending())
                flags &= ~(uint32_t)VTL_SAMPLE_FLAG_SEND_ON_CLOSE;
            uint32_t* cell = random() % 8 != 0 ? &g_cells[index] : nullptr;
            const uint32_t name_hash = Hash(g_names[index].c_str());
            uint64_t before = Now();
            _vtl_BeginCPUSample(g_names[index].c_str(), flags, cell);
            uint64_t after = Now();
            model.Open(name_hash, flags, before, after);
            run->nb_opens++;
        } else {
            uint64_t before = Now();
            _vtl_EndCPUSample();
            uint64_t after = Now();
            model.Close(before, after, &run->expected);
        }
        // Gaps: short ones often, one past a tick-base event's reach (2^27
        // ticks) now and then, and in a long run up to 1.1 s.
        if (chance(2000))
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
        if (chance(long_run ? 200 : 60))
            std::this_thread::sleep_for(std::chrono::milliseconds(long_run ? random() % 1100 : 60 + random() % 60));
        if (chance(3000)) {
            // Merged or not; a top-level one when nothing is open.
            SignalSample& signal = t_signal;
            signal.flags = random() % 4;
            if (model.AtRoot() && random() % 2 == 0)
                signal.flags |= VTL_SAMPLE_FLAG_TOP_LEVEL;
            signal.ran = false;
            pthread_kill(pthread_self(), SIGUSR1);
            EXPECT_TRUE(signal.ran);
            model.Open(Hash("Signal"), signal.flags, signal.before_open, signal.after_open);
            model.Close(signal.before_close, signal.after_close, &run->expected);
            run->nb_opens++;
            run->nb_signals++;
        }
        if (may_fork && chance(200)) {
            fflush(nullptr);
            pid_t child = fork();
            if (child == 0)
                ChildCalls();
            int status = -1;
            waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a forked child saw the instance";
            run->nb_forks++;
        }
    }
}

/* Compares what was published for a thread with its model, record by record. */
void ExpectMatches(const ThreadRun& run, const std::vector<FlatTree>& published, bool depth_in_8_bits,
                   const char* where)
{
    SCOPED_TRACE(std::string(where) + ", thread " + run.name + ", seed " + std::to_string(run.seed));
    ASSERT_EQ(published.size(), run.expected.size()) << "trees published against trees made";
    for (size_t t = 0; t < published.size(); t++) {
        const ModelTree& expected = run.expected[t];
        const FlatTree& tree = published[t];
        ASSERT_EQ(tree.partial_tree, expected.partial_tree) << "tree " << t;
        ASSERT_EQ(tree.samples.size(), expected.samples.size()) << "tree " << t;
        for (size_t s = 0; s < tree.samples.size(); s++) {
            const FlatSample& got = tree.samples[s];
            const FlatSample& want = expected.samples[s];
            const uint32_t want_depth = depth_in_8_bits ? want.depth % 256 : want.depth;
            bool same = got.name_hash == want.name_hash && got.unique_id == want.unique_id && got.depth == want_depth &&
                got.nb_children == want.nb_children && got.call_count == want.call_count &&
                got.max_recursion_depth == want.max_recursion_depth;
            bool in_bounds = got.us_start >= expected.start[s].lower && got.us_start <= expected.start[s].upper &&
                got.us_length >= expected.length[s].lower && got.us_length <= expected.length[s].upper &&
                got.us_self >= expected.self[s].lower && got.us_self <= expected.self[s].upper;
            ASSERT_TRUE(same && in_bounds)
                << "tree " << t << " record " << s << ": hash " << got.name_hash << "/" << want.name_hash << " id "
                << got.unique_id << "/" << want.unique_id << " depth " << got.depth << "/" << want_depth << " children "
                << got.nb_children << "/" << want.nb_children << " calls " << got.call_count << "/" << want.call_count
                << " recursion " << got.max_recursion_depth << "/" << want.max_recursion_depth << " start "
                << got.us_start << " in [" << expected.start[s].lower << ", " << expected.start[s].upper << "] length "
                << got.us_length << " in [" << expected.length[s].lower << ", " << expected.length[s].upper << "] self "
                << got.us_self << " in [" << expected.self[s].lower << ", " << expected.self[s].upper << "]";
        }
    }
}

/* The trees of a recording, per thread name, as flat lists. */
std::vector<FlatTree> RecordedTrees(const std::vector<RecordedMessage>& records, const std::string& thread_name)
{
    std::vector<FlatTree> trees;
    for (const RecordedMessage& record : records) {
        if (record.id != "SMPL")
            continue;
        DecodedTree decoded = DecodeSampleTree(record);
        if (decoded.thread_name != thread_name)
            continue;
        FlatTree tree;
        tree.thread_name = decoded.thread_name;
        tree.partial_tree = decoded.partial ? 1u : 0u;
        for (const DecodedSample& sample : decoded.samples) {
            FlatSample flat;
            flat.name_hash = sample.name_hash;
            flat.unique_id = sample.unique_id;
            flat.depth = sample.depth;
            flat.nb_children = sample.children;
            flat.call_count = sample.calls;
            flat.max_recursion_depth = sample.max_recursion;
            flat.us_start = (uint64_t)sample.start;
            flat.us_length = (uint64_t)sample.length;
            flat.us_self = (uint64_t)sample.self;
            tree.samples.push_back(flat);
        }
        trees.push_back(tree);
    }
    return trees;
}

class SampleDifferentialTest : public SamplingInstanceTest, public ::testing::WithParamInterface<bool> {
protected:
    void Configure(vtlSettings* settings) override
    {
        (void)settings;
        if (g_names.empty())
            for (uint32_t i = 0; i < kNbNames; i++)
                g_names.push_back("name" + std::to_string(i));
    }

    /* One instance's run of every thread, checked against the models. */
    void RunRound(double seconds, bool long_run, uint32_t base_seed, size_t* nb_trees, size_t* nb_copies,
                  size_t* nb_opens, size_t* nb_signals, size_t* nb_forks)
    {
        TemporaryDirectory directory;
        FlatCapture capture;
        vtlSettings* settings = _vtl_Settings();
        settings->log_directory = directory.path().c_str();
        settings->message_queue_size = 8u << 20;
        settings->sample_tree_handler = GetParam() ? FlatCapture::Handler : nullptr;
        settings->sample_tree_context = &capture;
        Create();
        ASSERT_NE(instance_, nullptr);

        const int nb_threads = 4;
        std::vector<std::unique_ptr<ThreadRun>> runs;
        std::vector<std::thread> threads;
        for (int i = 0; i < nb_threads; i++) {
            runs.push_back(std::make_unique<ThreadRun>());
            runs[i]->name = "diff-" + std::to_string(i);
            runs[i]->seed = base_seed + (uint32_t)i;
        }
        for (int i = 0; i < nb_threads; i++)
            threads.emplace_back(RunThread, runs[i].get(), seconds, long_run, kMayFork && i == 0);
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_TRUE(WaitUntilQueueConsumed(instance_, 60000));
        ThreadProfilers* registry = instance_->thread_profilers;
        for (uint32_t i = 0; i < registry->nb_profilers.load(); i++)
            EXPECT_EQ(registry->profilers[i].ring.nb_refused.load(), 0u) << "trees lost on thread " << i;
        DestroyAndCount();

        ASSERT_EQ(directory.Files().size(), 1u);
        std::vector<RecordedMessage> records = ParseRecords(ReadFile(directory.path() + "/" + directory.Files()[0]));
        for (const auto& run : runs) {
            ExpectMatches(*run, RecordedTrees(records, run->name), true, "recording");
            if (GetParam())
                ExpectMatches(*run, capture.TreesOf(run->name), false, "handler");
            *nb_trees += run->expected.size();
            for (const ModelTree& tree : run->expected)
                *nb_copies += tree.partial_tree;
            *nb_opens += run->nb_opens;
            *nb_signals += run->nb_signals;
            *nb_forks += run->nb_forks;
        }
        for (const std::string& line : LoggedLines(records))
            EXPECT_NE(line, "forked child");
    }
};

TEST_P(SampleDifferentialTest, PublishedTreesMatchTheModel)
{
    DestroyAndCount(); // each round makes its own instance
    struct sigaction action = {};
    action.sa_handler = SamplingSignalHandler;
    sigemptyset(&action.sa_mask);
    struct sigaction saved;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
    const double seconds = RunSeconds();
    const bool long_run = getenv("VTL_DIFFERENTIAL_SECONDS") != nullptr;
    // Rounds of at most a few seconds, so that the models and captures of
    // a long run stay small.
    const double round_seconds = seconds < 3.0 ? seconds : 3.0;
    const char* seed_text = getenv("VTL_DIFFERENTIAL_SEED");
    const uint32_t base_seed =
        seed_text != nullptr ? (uint32_t)strtoul(seed_text, nullptr, 10) : std::random_device()();
    size_t nb_trees = 0, nb_copies = 0, nb_opens = 0, nb_signals = 0, nb_forks = 0;
    int round = 0;
    for (double done = 0.0; done < seconds && !HasFailure(); done += round_seconds, round++)
        RunRound(round_seconds, long_run, base_seed + 16u * (uint32_t)round, &nb_trees, &nb_copies, &nb_opens,
                 &nb_signals, &nb_forks);
    sigaction(SIGUSR1, &saved, nullptr);
    printf("%zu trees (%zu copies) of %zu opens (%zu in signal handlers) in %d rounds of %.1f s, %zu forks, seed %u\n",
           nb_trees, nb_copies, nb_opens, nb_signals, round, round_seconds, nb_forks, base_seed);
}

INSTANTIATE_TEST_SUITE_P(Handler, SampleDifferentialTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithAHandler" : "WithoutAHandler";
                         });

} // namespace
