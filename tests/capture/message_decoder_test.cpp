/*
 * The recorded message kinds decoded from bytes built by hand: the fields a
 * well-formed message carries, and a table of damaged messages that must be
 * refused with a reason instead of being read past their end.
 */
#include "tools/capture/message_decoder.h"

#include <gtest/gtest.h>
#include <math.h>

#include "support/recording_builder.h"
#include "tools/capture/name_table.h"

namespace {

// The pointer refers to the string's own buffer, so the message must outlive it and stay unchanged
// while a decoder reads.
const uint8_t* Bytes(const std::string& message) { return (const uint8_t*)message.data(); }
uint32_t Size(const std::string& message) { return (uint32_t)message.size(); }

TEST(MessageDecoder, NameAndLogLine)
{
    std::string name_message = recording::Name(0xDEADBEEF, "Render");
    NameMessage name;
    std::string error;
    ASSERT_TRUE(Decode_Name(Bytes(name_message), Size(name_message), &name, &error)) << error;
    EXPECT_EQ(name.hash, 0xDEADBEEFu);
    EXPECT_EQ(name.name, "Render");

    std::string log_message = recording::Log("abc");
    // The 15 bytes of id, size, length and text are rounded up to a multiple of 4, so a correct
    // decoder has to drop the last byte instead of returning it as text.
    ASSERT_EQ(log_message.size(), 16u); // "LOGM", size, length, "abc", one zero byte
    std::string text;
    ASSERT_TRUE(Decode_LogLine(Bytes(log_message), Size(log_message), &text, &error)) << error;
    EXPECT_EQ(text, "abc");
}

TEST(MessageDecoder, TreeNestsByChildCounts)
{
    // A with children B and C, B with child D: records A, B, D, C.
    std::string message = recording::Tree(
        "Main", {{1, 10, 100, 20, 1, 2}, {2, 10, 50, 30, 3, 1}, {4, 12, 20, 20, 1, 0}, {3, 60, 30, 30, 1, 0}});
    DecodedTree tree;
    std::string error;
    ASSERT_TRUE(Decode_SampleTree(Bytes(message), Size(message), &tree, &error)) << error;
    EXPECT_EQ(tree.thread_name, "Main");
    EXPECT_FALSE(tree.partial);
    ASSERT_EQ(tree.samples.size(), 4u);
    // Samples are stored depth first, and the last number of each record is its child count. D
    // uses up B's single child, so the next record, C, falls back to A: level 1, parent index 0.
    const uint32_t levels[] = {0, 1, 2, 1};
    const uint32_t parents[] = {NO_PARENT, 0, 1, 0};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(tree.samples[i].level, levels[i]) << i;
        EXPECT_EQ(tree.samples[i].parent, parents[i]) << i;
    }
    // A four-letter thread name ends the tree header at offset 24, already a multiple of 4, so no
    // padding comes before the samples.
    EXPECT_EQ(tree.alignment, 0u);
    EXPECT_EQ(tree.samples[1].calls, 3u);
    EXPECT_EQ(tree.samples[1].start, 10);
    EXPECT_EQ(tree.samples[1].length, 50);
    EXPECT_EQ(tree.samples[1].self, 30);
}

TEST(MessageDecoder, SnapshotValuesAndPaths)
{
    // The last number of each record is its child count: the root holds the group at index 1,
    // which in turn holds the two properties after it.
    std::string message = recording::Snapshot(7,
                                              {{0, 0, PROPERTY_GROUP, 0, 1},
                                               {10, 100, PROPERTY_GROUP, 0, 2},
                                               {11, 101, PROPERTY_S32, -3, 0},
                                               {12, 102, 9, 0, 0}});
    DecodedSnapshot snapshot;
    std::string error;
    ASSERT_TRUE(Decode_Snapshot(Bytes(message), Size(message), &snapshot, &error)) << error;
    EXPECT_EQ(snapshot.frame, 7u);
    ASSERT_EQ(snapshot.properties.size(), 4u);
    EXPECT_FALSE(snapshot.properties[1].has_value); // a group
    EXPECT_TRUE(snapshot.properties[2].has_value);
    EXPECT_EQ(snapshot.properties[2].value, -3.0);
    // The unknown type 9 does not make the decoder refuse the snapshot; the property keeps its
    // place in the tree and just reports no value.
    EXPECT_FALSE(snapshot.properties[3].has_value); // a type without value fields
    EXPECT_EQ(snapshot.properties[3].parent, 1u);

    NameTable names;
    NameTable_Add(&names, 10, "Render");
    // Hash 11 was not added to the table, so its part of the path is the hash as eight hex digits,
    // 0000000b. The root contributes no part.
    EXPECT_EQ(NameTable_PropertyPath(names, snapshot, 2), "Render/#0000000b");
}

// One row of the table below. The reason is matched as a substring, which ties the refusal to the
// intended check but leaves the rest of the wording free.
struct DamagedCase {
    const char* what;
    std::string message;
    const char* reason; /* a word the error must contain */
};

// Cuts the message to its first `keep` bytes and rewrites the size field at offset 4 to match, so
// only the inner text length is wrong. With "some text here" cut to 16 bytes, the length still
// says 14 while 4 bytes of text remain. `keep` must be at least 8, or the copy would write past
// the string.
std::string Truncated(std::string message, size_t keep)
{
    message.resize(keep);
    uint32_t size = (uint32_t)keep;
    memcpy(&message[4], &size, 4);
    return message;
}

// Apart from the start time the sample is well formed, so a refusal can only come from the time.
std::string WithSampleTime(double start) { return recording::Tree("T", {{1, start, 1, 1, 1, 0}}); }

/* "Five5" leaves three bytes of alignment after the tree header, at 25 to 27. */
std::string WithAlignmentByte()
{
    std::string message = recording::Tree("Five5", {{1, 0, 1, 1, 1, 0}});
    // Marks the last of the three padding bytes, which a check of the first one alone would miss.
    message[27] = 1;
    return message;
}

TEST(MessageDecoder, DamagedMessagesAreRefused)
{
    // Both uses drop the leading zero word with substr(4), leaving a count of 9 and one more zero
    // word, with no records behind them.
    std::string body_of_count_9;
    recording::PutU32(&body_of_count_9, 0);
    recording::PutU32(&body_of_count_9, 9);
    recording::PutU32(&body_of_count_9, 0);
    const DamagedCase cases[] = {
        {"name longer than the message", Truncated(recording::Name(1, "a long name"), 16), "name"},
        {"log text longer than the message", Truncated(recording::Log("some text here"), 16), "log text"},
        {"bytes after the body", recording::Message("LOGM", std::string("\0\0\0\0abcdefgh", 12)), "follow"},
        {"tree without samples", recording::Tree("T", {}), "no samples"},
        {"tree with more samples declared than room",
         recording::Message("SMPL", std::string("\0\0\0\0", 4) + body_of_count_9.substr(4)), "room"},
        {"child counts beyond the samples", recording::Tree("T", {{1, 0, 1, 1, 1, 1}}), "child counts"},
        {"samples beyond the child counts", recording::Tree("T", {{1, 0, 1, 1, 1, 0}, {2, 0, 1, 1, 1, 0}}), "holds"},
        {"non-zero alignment after the tree header", WithAlignmentByte(), "alignment"},
        {"negative sample time", WithSampleTime(-1), "time"},
        {"infinite sample time", WithSampleTime(INFINITY), "time"},
        {"snapshot with more properties than room", recording::Message("PSNP", body_of_count_9.substr(4)), "room"},
        {"property outside the root",
         recording::Snapshot(0, {{0, 0, PROPERTY_GROUP, 0, 0}, {1, 1, PROPERTY_U32, 1, 0}}), "outside"},
        {"property child count beyond the snapshot", recording::Snapshot(0, {{0, 0, PROPERTY_GROUP, 0, 2}}), "promise"},
        {"size not a multiple of 4", recording::Message("LOGM", std::string(4, '\0'), 14), "multiple of 4"},
    };
    for (const DamagedCase& damaged : cases) {
        const std::string& message = damaged.message;
        std::string id = message.substr(0, 4);
        std::string error;
        bool decoded;
        uint32_t size = 0;
        // Decoders get the size the message declares, not the string's length; otherwise the last
        // row, which declares 14 for 12 bytes, would not test the multiple-of-4 rule.
        memcpy(&size, message.data() + 4, 4);
        // Keeps the declared size within the four zero bytes appended below, so the decoder's
        // input stays inside the padded string.
        ASSERT_LE(size, message.size() + 2) << damaged.what;
        std::string padded = message + std::string(4, '\0'); // a declared size past the bytes stays readable
        // The id picks the decoder, and any id not named here goes to the snapshot decoder, so a
        // row of a new kind needs its own branch.
        if (id == "SSMP") {
            NameMessage name;
            decoded = Decode_Name(Bytes(padded), size, &name, &error);
        } else if (id == "LOGM") {
            std::string text;
            decoded = Decode_LogLine(Bytes(padded), size, &text, &error);
        } else if (id == "SMPL") {
            DecodedTree tree;
            decoded = Decode_SampleTree(Bytes(padded), size, &tree, &error);
        } else {
            DecodedSnapshot snapshot;
            decoded = Decode_Snapshot(Bytes(padded), size, &snapshot, &error);
        }
        EXPECT_FALSE(decoded) << damaged.what;
        // A refusal alone is not enough: a row stopped by some other check would pass the line
        // above without testing its own damage.
        EXPECT_NE(error.find(damaged.reason), std::string::npos) << damaged.what << ": " << error;
    }
}

} // namespace
