// "SMPL" encoding byte by byte on a buffer, the colour formula, and
// publishing through the worker with no viewer: the handler sees each tree
// before its samples go back, and the log file records the same message.
#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "sampling_fixture.h"
#include "support/message_reader.h"
#include "vantrel/sampling/sample_tree_publish.h"
#include "vantrel/util/buffer.h"
#include "vantrel/viewer/web_socket.h"

using namespace sampling_test;

namespace {

/* Samples linked by hand, outside any pool. */
class EncodingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        _vtl_Settings();
        buffer_ = Buffer_Create(64);
        ASSERT_NE(buffer_, nullptr);
        ASSERT_EQ(WebSocket_PrepareBuffer(buffer_), VTL_ERROR_NONE);
    }
    void TearDown() override { Buffer_Destroy(buffer_); }

    // Appends a zeroed sample as the last child of parent, or makes a root when parent is null.
    // Children keep the order of the calls, which the pre-order checks rely on.
    vtlSample* Add(vtlSample* parent, uint32_t name_hash)
    {
        samples_.emplace_back(new vtlSample{});
        vtlSample* sample = samples_.back().get();
        sample->name_hash = name_hash;
        sample->unique_id = name_hash * 3;
        sample->call_count = 1;
        sample->parent = parent;
        if (parent != nullptr) {
            if (parent->last_child == nullptr)
                parent->first_child = sample;
            else
                parent->last_child->next_sibling = sample;
            parent->last_child = sample;
            parent->nb_children++;
        }
        return sample;
    }

    // Encodes into the shared buffer and decodes the payload again. It doesn't rewind the buffer,
    // so a test that encodes more than once has to prepare it before each call.
    DecodedTree Encode(vtlSample* root, const char* thread_name, uint32_t partial_tree = 0)
    {
        vtlSampleTreeMessage message = {root, nullptr, thread_name, partial_tree, nullptr};
        EXPECT_EQ(bin_SampleTree(buffer_, nullptr, &message), VTL_ERROR_NONE);
        EXPECT_EQ((buffer_->used - WEBSOCKET_HEADER_RESERVE) % 4, 0u);
        return DecodeSampleTree(buffer_->data + WEBSOCKET_HEADER_RESERVE, buffer_->used - WEBSOCKET_HEADER_RESERVE);
    }

    Buffer* buffer_ = nullptr;
    // unique_ptr keeps each sample at one address while the vector grows; the parent, child and
    // sibling links are raw pointers.
    std::vector<std::unique_ptr<vtlSample>> samples_;
};

// One 56-byte record and 24 bytes around it, four of which are the name "Main", make 80.
TEST_F(EncodingTest, OneSampleOnThreadMainIs80Bytes)
{
    vtlSample* a = Add(nullptr, 0x12345678);
    a->us_start = 1500;
    a->us_length = 250;
    a->us_children_length = 0;
    a->call_count = 3;
    a->max_recursion_depth = 2;
    DecodedTree tree = Encode(a, "Main");
    EXPECT_EQ(buffer_->used - WEBSOCKET_HEADER_RESERVE, 80u);
    EXPECT_EQ(tree.thread_name, "Main");
    EXPECT_EQ((uint32_t)tree.samples.size(), 1u);
    EXPECT_FALSE(tree.partial);
    EXPECT_EQ(tree.alignment, 0u);
    const DecodedSample& s = tree.samples[0];
    EXPECT_EQ(s.name_hash, 0x12345678u);
    EXPECT_EQ(s.unique_id, 0x12345678u * 3);
    EXPECT_EQ(s.depth, 0);
    EXPECT_EQ(s.start, 1500.0);
    EXPECT_EQ(s.length, 250.0);
    EXPECT_EQ(s.self, 250.0);
    EXPECT_EQ(s.reserved, 0.0);
    EXPECT_EQ(s.calls, 3u);
    EXPECT_EQ(s.max_recursion, 2u);
    EXPECT_EQ(s.children, 0u);
}

TEST_F(EncodingTest, NamesAreFollowedByAlignmentToFourBytes)
{
    // Name and padding together fill whole words: five characters take three more bytes, so the
    // payload is 80 - 4 + 5 + 3 = 84. The empty name takes no bytes at all, giving 76.
    const struct {
        const char* name;
        uint32_t alignment;
    } cases[] = {{"", 0}, {"Main", 0}, {"Five5", 3}, {"Six666", 2}, {"Seven77", 1}};
    for (const auto& c : cases) {
        ASSERT_EQ(WebSocket_PrepareBuffer(buffer_), VTL_ERROR_NONE);
        DecodedTree tree = Encode(Add(nullptr, 1), c.name);
        EXPECT_EQ(tree.thread_name, c.name);
        EXPECT_EQ(tree.alignment, c.alignment) << c.name;
        EXPECT_EQ(buffer_->used - WEBSOCKET_HEADER_RESERVE, 80u - 4 + strlen(c.name) + c.alignment) << c.name;
    }
}

// The tree is 1 { 2 { 4 }, 3 }. Sample 4 comes before 3 because a subtree is finished before the
// next sibling starts; depth and child count let a reader rebuild the shape from the flat list.
TEST_F(EncodingTest, RecordsAreInPreOrderWithDepthsAndChildCounts)
{
    vtlSample* a = Add(nullptr, 1);
    vtlSample* b = Add(a, 2);
    Add(b, 4);
    Add(a, 3);
    DecodedTree tree = Encode(a, "T", 1);
    EXPECT_EQ((uint32_t)tree.samples.size(), 4u);
    EXPECT_TRUE(tree.partial);
    ASSERT_EQ(tree.samples.size(), 4u);
    const uint32_t hashes[] = {1, 2, 4, 3}, depths[] = {0, 1, 2, 1}, children[] = {2, 1, 0, 0};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(tree.samples[i].name_hash, hashes[i]);
        EXPECT_EQ(tree.samples[i].depth, depths[i]);
        EXPECT_EQ(tree.samples[i].children, children[i]);
    }
    EXPECT_EQ(buffer_->used - WEBSOCKET_HEADER_RESERVE, 8u + 4 + 4 + 4 + 4 + 56 * 4);
}

TEST_F(EncodingTest, SelfTimeIsFlooredAtZero)
{
    vtlSample* a = Add(nullptr, 1);
    // Children can add up to more than their parent: 100 - 130 would give -30, and the encoder
    // sends 0.
    a->us_length = 100;
    a->us_children_length = 130;
    EXPECT_EQ(Encode(a, "T").samples[0].self, 0.0);
}

TEST_F(EncodingTest, ThreadNamesAreCutAtTheThreadProfilersLimit)
{
    // 80 characters go in and 63 come out; one byte of padding then brings the name to 64.
    std::string long_name(80, 'x');
    EXPECT_EQ(Encode(Add(nullptr, 1), long_name.c_str()).thread_name, long_name.substr(0, 63));
}

TEST_F(EncodingTest, AFailingBufferReportsOutOfMemory)
{
    CountingAllocator allocator;
    // The buffer was created with 64 bytes and this message needs 80 after the reserve, so
    // encoding has to grow it, and that request is the one refused.
    allocator.fail_all = true;
    ScopedAllocHooks hooks(&allocator);
    vtlSample* a = Add(nullptr, 1);
    vtlSampleTreeMessage message = {a, nullptr, "T", 0, nullptr};
    EXPECT_EQ(bin_SampleTree(buffer_, nullptr, &message), VTL_ERROR_OUT_OF_MEMORY);
}

TEST(SampleColourTest, ColoursFollowTheHue)
{
    const struct {
        uint32_t hash;
        uint8_t r, g, b;
    } cases[] = {{0, 255, 153, 153}, {0x80000000u, 153, 255, 255}, {0xFFFFFFFFu, 255, 153, 153}};
    for (const auto& c : cases) {
        uint8_t colour[3];
        NameHash_Colour(c.hash, colour);
        EXPECT_EQ(colour[0], c.r) << c.hash;
        EXPECT_EQ(colour[1], c.g) << c.hash;
        EXPECT_EQ(colour[2], c.b) << c.hash;
    }
}

/* The colour formula written with the C library's fused multiply-add. */
void ReferenceColour(uint32_t hash, uint8_t colour[3])
{
    // Dividing by the largest hash rather than 2^32 makes hue reach exactly 1.0, which fmod wraps
    // back to the colour of 0.
    double hue = (double)hash / 4294967295.0;
    const double offsets[3] = {0.0, 4.0, 2.0};
    for (int channel = 0; channel < 3; channel++) {
        // A triangle wave over the six parts of the hue circle, shifted per channel. For hue 0,
        // red gives |0 - 3| - 1 = 2, clamped to 1 below, while green gives |4 - 3| - 1 = 0.
        double x = std::fabs(std::fmod(std::fma(6.0, hue, offsets[channel]), 6.0) - 3.0) - 1.0;
        x = std::min(1.0, std::max(0.0, x));
        double s = x * x * (3.0 - 2.0 * x);
        // The smoothed value from 0 to 1 lands in 0.6 to 1.0, so a channel runs from 153 to 255.
        // The cast below drops the fraction, so a last-bit difference just under a whole number
        // would change the byte; that is why the fused multiply-add matters.
        double v = std::fma(0.4, s, 0.6) * 255.0;
        colour[channel] = (uint8_t)std::min(255.0, std::max(0.0, v));
    }
}

TEST(SampleColourTest, MatchesTheFormulaWithAHardwareStyleFusedMultiplyAdd)
{
    // The counter is 64 bits wide because a 32-bit one would wrap before passing the limit and
    // loop for ever. The step tries about a million hashes.
    for (uint64_t hash = 0; hash <= 0xFFFFFFFFull; hash += 0x1003) {
        uint8_t colour[3], expected[3];
        NameHash_Colour((uint32_t)hash, colour);
        ReferenceColour((uint32_t)hash, expected);
        ASSERT_EQ(memcmp(colour, expected, 3), 0) << hash;
    }
}

TEST(SampleColourTest, EveryChannelIsPale)
{
    // 65535 steps of 0x10001 make exactly 0xFFFFFFFF, so both ends of the range are tested.
    for (uint64_t hash = 0; hash <= 0xFFFFFFFFull; hash += 0x10001) {
        uint8_t colour[3];
        NameHash_Colour((uint32_t)hash, colour);
        for (uint8_t channel : colour) {
            ASSERT_GE(channel, 153) << hash;
            ASSERT_LE(channel, 255) << hash;
        }
    }
}

class PublishTest : public SamplingInstanceTest { };

TEST_F(PublishTest, TheHandlerSeesEachTreeAndThePoolIsBackToItsRootAfterwards)
{
    std::string me = CurrentThreadProfiler()->name;
    SampleTree* tree = CurrentCpuTree();
    for (int i = 0; i < 3; i++) {
        _vtl_BeginCPUSample("A", VTL_SAMPLE_FLAG_NONE, nullptr);
        _vtl_BeginCPUSample("B", VTL_SAMPLE_FLAG_NONE, nullptr);
        _vtl_EndCPUSample();
        _vtl_EndCPUSample();
        // Waiting for each tree keeps them one at a time. The handler runs before the samples go
        // back, so the count in use has to be polled until only the root is left.
        capture_.WaitFor(me, (size_t)i + 1);
        EXPECT_TRUE(WaitUntil([&] { return ObjectAllocator_NbInUse(tree->allocator) == 1; })) << "tree " << i;
    }
    std::vector<CapturedTree> trees = capture_.TreesOf(me);
    ASSERT_EQ(trees.size(), 3u);
    uint8_t expected[3];
    NameHash_Colour(Hash("A"), expected);
    EXPECT_EQ(memcmp(trees[0].root.colour, expected, 3), 0);
}

TEST_F(PublishTest, TheWorkerPublishesItsOwnSamples)
{
    // This sample gives the worker a tree to handle; the test then has to wait for the worker's
    // own tree of such an update to be published in its turn.
    _vtl_BeginCPUSample("A", VTL_SAMPLE_FLAG_NONE, nullptr);
    _vtl_EndCPUSample();
    // Some update of the worker handles that tree inside its own samples.
    bool found = WaitUntil([&] {
        for (const CapturedTree& tree : capture_.TreesOf("Vantrel")) {
            // Updates of another shape are passed over; the child counts here and below accept
            // only one whose queue pass sent a single tree.
            if (tree.root.name_hash != Hash("Wakeup") || tree.root.children.size() != 2)
                continue;
            const CapturedSample& consume = tree.root.children[1];
            if (tree.root.children[0].name_hash == Hash("ServerUpdate") &&
                consume.name_hash == Hash("ConsumeMessageQueue") && consume.children.size() == 1 &&
                consume.children[0].name_hash == Hash("SendSampleTreeMessage") &&
                consume.children[0].children.size() == 1 &&
                consume.children[0].children[0].name_hash == Hash("bin_SampleTree"))
                return true;
        }
        return false;
    });
    EXPECT_TRUE(found);
}

class LoggedPublishTest : public SamplingInstanceTest {
protected:
    // The settings keep a pointer into directory_, so the string must stay unchanged for as long
    // as they are used. mkdtemp replaces the X characters in place, which needs the writable
    // array.
    void Configure(vtlSettings* settings) override
    {
        char pattern[] = "/tmp/vantrel-sampling-XXXXXX";
        directory_ = mkdtemp(pattern);
        settings->log_directory = directory_.c_str();
    }
    void TearDown() override
    {
        SamplingInstanceTest::TearDown();
        std::string command = "rm -rf '" + directory_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    std::string directory_;
};

TEST_F(LoggedPublishTest, TheLogFileRecordsTheTreeTheHandlerSaw)
{
    ASSERT_NE(g_Vantrel->log_file, nullptr) << "the instance opened no log file";
    _vtl_SetCurrentThreadName("logged");
    _vtl_BeginCPUSample("A", VTL_SAMPLE_FLAG_NONE, nullptr);
    _vtl_BeginCPUSample("B", VTL_SAMPLE_FLAG_NONE, nullptr);
    _vtl_EndCPUSample();
    _vtl_EndCPUSample();
    std::vector<CapturedTree> trees = capture_.WaitFor("logged", 1);
    ASSERT_EQ(trees.size(), 1u);
    // The captured tree is already copied out; the instance goes before the file is read, so the
    // log is no longer being written.
    DestroyAndCount();

    DIR* dir = opendir(directory_.c_str());
    ASSERT_NE(dir, nullptr);
    std::string path;
    // Only the 12-character prefix of the file name is matched, and path stays empty when no entry
    // has it.
    while (dirent* entry = readdir(dir))
        if (strncmp(entry->d_name, "vantrel-log-", 12) == 0)
            path = directory_ + "/" + entry->d_name;
    closedir(dir);
    ASSERT_FALSE(path.empty());
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "VTLBLOGF");

    // Counting instead of stopping at the first match makes a tree logged twice fail.
    int found = 0;
    for (const RecordedMessage& message : SplitMessages(&bytes[8], bytes.size() - 8)) {
        if (message.id == "SMPL") {
            DecodedTree tree = DecodeSampleTree(message);
            if (tree.thread_name == "logged") {
                found++;
                ASSERT_EQ(tree.samples.size(), 2u);
                EXPECT_EQ(tree.samples[0].name_hash, trees[0].root.name_hash);
                EXPECT_EQ(tree.samples[0].unique_id, trees[0].root.unique_id);
                EXPECT_EQ(tree.samples[0].length, (double)trees[0].root.us_length);
                EXPECT_EQ(tree.samples[1].name_hash, trees[0].root.children[0].name_hash);
                EXPECT_EQ(tree.samples[1].depth, 1);
                EXPECT_EQ(memcmp(tree.samples[0].colour, trees[0].root.colour, 3), 0);
            }
        }
    }
    EXPECT_EQ(found, 1);
}

} // namespace
