/*
 * The message reader of the tests (message_reader.h): framing here, every
 * size checked against the bytes given; decoding by the capture tool's
 * decoder.
 */
#include "support/message_reader.h"

// Writes the size field back as it was read instead of recomputing it from body, so a decoder sees
// the framing as received. After NextMessage accepts a message this is exactly size bytes: 20
// gives 4 + 4 + 12.
std::string RecordedMessage::Bytes() const
{
    std::string bytes = id;
    bytes.append((const char*)&size, 4);
    bytes.append(body.begin(), body.end());
    return bytes;
}

std::string RecordedMessage::Text() const
{
    EXPECT_EQ(id, "LOGM");
    const std::string bytes = Bytes();
    std::string text, error;
    EXPECT_TRUE(Decode_LogLine((const uint8_t*)bytes.data(), (uint32_t)bytes.size(), &text, &error)) << error;
    return text;
}

// A whole message starts at data[at]: its id, its size field and its body, when the size leaves it inside length.
static bool NextMessage(const uint8_t* data, size_t length, size_t at, RecordedMessage* message)
{
    // Id and size are read before any check, so the caller must ensure at + 8 <= length. Both stay
    // filled in on a false result, which lets callers name the bad message.
    message->id.assign((const char*)data + at, 4);
    memcpy(&message->size, data + at + 4, 4);
    // size includes the 8 header bytes; a smaller value would make the body range run backwards.
    // Subtracting at from length cannot wrap, as adding size to at could. At offset 20 of 32
    // bytes, size 12 fits and 16 does not.
    if (message->size < 8 || message->size > length - at)
        return false;
    message->body.assign(data + at + 8, data + at + message->size);
    return true;
}

std::vector<RecordedMessage> SplitMessages(const uint8_t* data, size_t length)
{
    std::vector<RecordedMessage> messages;
    size_t at = 0;
    while (at + 8 <= length) {
        RecordedMessage message;
        bool whole = NextMessage(data, length, at, &message);
        EXPECT_GE(message.size, 8u);
        EXPECT_EQ(message.size % 4, 0u);
        if (!whole) {
            ADD_FAILURE() << "message " << message.id << " of size " << message.size << " overruns the stream";
            // at stays on the broken message, so the check after the loop fails too.
            break;
        }
        messages.push_back(message);
        at += message.size;
    }
    // One to seven leftover bytes cannot hold a header and end the loop quietly; this check
    // reports them.
    EXPECT_EQ(at, length) << "trailing bytes after the last message";
    return messages;
}

std::vector<RecordedMessage> ParseRecords(const std::string& file)
{
    std::vector<RecordedMessage> records;
    const uint8_t* data = (const uint8_t*)file.data();
    RecordedMessage record;
    // A record cut short ends the loop without failing the test, and those before it are kept. A
    // file under 16 bytes gives none.
    for (size_t at = 8; at + 8 <= file.size() && NextMessage(data, file.size(), at, &record); at += record.size)
        records.push_back(record);
    return records;
}

RecordedMessage ParseMessage(const std::string& bytes)
{
    RecordedMessage message{};
    if (bytes.size() < 8) {
        ADD_FAILURE() << "a message of " << bytes.size() << " bytes has no room for its id and size";
        return message;
    }
    EXPECT_TRUE(NextMessage((const uint8_t*)bytes.data(), bytes.size(), 0, &message))
        << "message " << message.id << " of size " << message.size << " overruns its " << bytes.size() << " bytes";
    // NextMessage accepts bytes after the message: size 16 in a 24-byte string passes there and
    // fails here.
    EXPECT_EQ(message.size, bytes.size()) << "one message, received whole";
    return message;
}

std::vector<std::string> LoggedLines(const std::vector<RecordedMessage>& records)
{
    std::vector<std::string> lines;
    for (const RecordedMessage& record : records)
        if (record.id == "LOGM")
            lines.push_back(record.Text());
    return lines;
}

NameMessage DecodeSampleName(const RecordedMessage& message)
{
    EXPECT_EQ(message.id, "SSMP");
    const std::string bytes = message.Bytes();
    NameMessage name{};
    std::string error;
    EXPECT_TRUE(Decode_Name((const uint8_t*)bytes.data(), (uint32_t)bytes.size(), &name, &error)) << error;
    return name;
}

DecodedTree DecodeSampleTree(const uint8_t* data, size_t size)
{
    DecodedTree tree{};
    // The size test comes first so that memcmp has four bytes to read.
    if (size < 8 || memcmp(data, "SMPL", 4) != 0) {
        ADD_FAILURE() << "not a whole \"SMPL\" message: " << size << " bytes";
        return tree;
    }
    EXPECT_EQ(ReadAt<uint32_t>(data, size, 4), size) << "the size field counts the whole message";
    std::string error;
    EXPECT_TRUE(Decode_SampleTree(data, (uint32_t)size, &tree, &error)) << error;
    return tree;
}

DecodedTree DecodeSampleTree(const RecordedMessage& message)
{
    const std::string bytes = message.Bytes();
    return DecodeSampleTree((const uint8_t*)bytes.data(), bytes.size());
}

DecodedSnapshot DecodeSnapshot(const RecordedMessage& message)
{
    // A wrong id fails the test but does not stop the decoding.
    EXPECT_EQ(message.id, "PSNP");
    const std::string bytes = message.Bytes();
    DecodedSnapshot snapshot{};
    std::string error;
    EXPECT_TRUE(Decode_Snapshot((const uint8_t*)bytes.data(), (uint32_t)bytes.size(), &snapshot, &error)) << error;
    return snapshot;
}
