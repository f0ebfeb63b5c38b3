/*
 * The message reader of the tests (message_reader.h). Every read is checked
 * against the bytes given before it is made.
 */
#include "support/message_reader.h"

#include "vantrel/core/vantrel.h"

bool MessageReader::Take(size_t count)
{
    // The order of the two tests matters: at_ <= size_ keeps the subtraction from wrapping, and
    // subtracting instead of adding count to at_ keeps a huge length read from a message from
    // overflowing. With 10 bytes and at_ at 8, a count of 4 is refused because only 2 remain.
    if (at_ <= size_ && count <= size_ - at_)
        return true;
    ADD_FAILURE() << "a " << count << "-byte field at " << at_ << " lies past the end of " << size_ << " bytes";
    // From here each read of one or more bytes fails too, so a field after a bad one is never
    // taken from the wrong place.
    at_ = size_;
    return false;
}

template <typename T> T MessageReader::Field()
{
    T value{};
    if (Take(sizeof(T))) {
        // Copied rather than cast, since a field may start at any address, such as the integer
        // after a 5-character name.
        memcpy(&value, data_ + at_, sizeof(T));
        at_ += sizeof(T);
    }
    return value;
}

uint8_t MessageReader::U8() { return Field<uint8_t>(); }

uint32_t MessageReader::U32() { return Field<uint32_t>(); }

double MessageReader::F64() { return Field<double>(); }

std::string MessageReader::Text(size_t length)
{
    if (!Take(length))
        return "";
    std::string text((const char*)data_ + at_, length);
    at_ += length;
    return text;
}

std::string RecordedMessage::Bytes() const
{
    // The size field is written as it was read, not worked out from the body, so a wrong size
    // stays visible to whoever decodes the bytes.
    std::string bytes = id;
    bytes.append((const char*)&size, 4);
    bytes.append(body.begin(), body.end());
    return bytes;
}

std::string RecordedMessage::Text() const
{
    MessageReader reader(body.data(), body.size());
    uint32_t length = reader.U32();
    return reader.Text(length);
}

// A whole message starts at data[at]: its id, its size field and its body, when the size leaves it inside length.
static bool NextMessage(const uint8_t* data, size_t length, size_t at, RecordedMessage* message)
{
    // The caller must have checked that 8 bytes remain at this position. Id and size are filled in
    // even when the result is false, because callers name them in their failure messages.
    message->id.assign((const char*)data + at, 4);
    memcpy(&message->size, data + at + 4, 4);
    // The size counts the 8 bytes of id and size, so 8 means an empty body. A smaller one would
    // put the body's end before its start, and 0 would keep the callers' loops in place.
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
            // Without a usable size the next message can't be located. The position stays short of
            // length, so the check after the loop fails as well.
            break;
        }
        messages.push_back(message);
        at += message.size;
    }
    EXPECT_EQ(at, length) << "trailing bytes after the last message";
    return messages;
}

std::vector<RecordedMessage> ParseRecords(const std::string& file)
{
    std::vector<RecordedMessage> records;
    const uint8_t* data = (const uint8_t*)file.data();
    RecordedMessage record;
    // NextMessage refills record before each pass, and the step then uses the size it has just
    // read.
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
    // NextMessage accepts a size smaller than the buffer; this comparison catches the bytes left
    // over.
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

DecodedName DecodeSampleName(const RecordedMessage& message)
{
    EXPECT_EQ(message.id, "SSMP");
    MessageReader reader(message.body.data(), message.body.size());
    DecodedName name;
    name.name_hash = reader.U32();
    uint32_t length = reader.U32();
    name.name = reader.Text(length);
    return name;
}

DecodedTree DecodeSampleTree(const uint8_t* data, size_t size)
{
    MessageReader reader(data, size);
    DecodedTree tree;
    EXPECT_EQ(reader.Text(4), "SMPL");
    tree.size = reader.U32();
    uint32_t name_length = reader.U32();
    tree.thread_name = reader.Text(name_length);
    tree.nb_samples = reader.U32();
    tree.partial_tree = reader.U32();
    tree.alignment = 0;
    // Positions count from the message's id. A 5-character name ends the header at 4+4+4+5+4+4 =
    // 25, so 3 zero bytes follow, up to 28.
    while (reader.at() % 4 != 0) {
        EXPECT_EQ(reader.U8(), 0);
        tree.alignment++;
    }
    // The position test ends the loop early when the count claims more samples than the bytes
    // hold; the size comparison below then reports it.
    for (uint32_t i = 0; i < tree.nb_samples && reader.at() < reader.size(); i++) {
        DecodedSample sample;
        sample.name_hash = reader.U32();
        sample.unique_id = reader.U32();
        // Three colour bytes and the depth fill one 4-byte word, which makes a sample record 56
        // bytes long.
        for (uint8_t& channel : sample.colour)
            channel = reader.U8();
        sample.depth = reader.U8();
        sample.start = reader.F64();
        sample.length = reader.F64();
        sample.self = reader.F64();
        sample.reserved = reader.F64();
        sample.call_count = reader.U32();
        sample.max_recursion_depth = reader.U32();
        sample.nb_children = reader.U32();
        tree.samples.push_back(sample);
    }
    EXPECT_EQ(tree.samples.size(), (size_t)tree.nb_samples);
    EXPECT_EQ(reader.at(), (size_t)tree.size);
    return tree;
}

DecodedTree DecodeSampleTree(const RecordedMessage& message)
{
    const std::string bytes = message.Bytes();
    return DecodeSampleTree((const uint8_t*)bytes.data(), bytes.size());
}

DecodedSnapshot DecodeSnapshot(const RecordedMessage& message)
{
    DecodedSnapshot snapshot;
    EXPECT_EQ(message.id, "PSNP");
    const std::vector<uint8_t>& body = message.body;
    snapshot.snapshot_count = ReadAt<uint32_t>(body, 0);
    snapshot.property_frame = ReadAt<uint32_t>(body, 4);
    size_t at = 8;
    // Here the position advances even past failed reads, so it can go beyond the body; that also
    // ends the loop.
    for (uint32_t i = 0; i < snapshot.snapshot_count && at < body.size(); i++) {
        SnapshotRecord record{};
        record.name_hash = ReadAt<uint32_t>(body, at);
        record.path_hash = ReadAt<uint32_t>(body, at + 4);
        record.depth_word = ReadAt<uint32_t>(body, at + 8);
        record.type = ReadAt<uint32_t>(body, at + 12);
        at += 16;
        // A record with values takes 16+16+8 = 40 bytes. One of these and one without values end
        // at 8+40+24 = 72.
        record.has_values = record.type <= VTL_PROPERTY_F64;
        if (record.has_values) {
            record.value = ReadAt<double>(body, at);
            record.previous_value = ReadAt<double>(body, at + 8);
            at += 16;
        }
        record.previous_value_frame = ReadAt<uint32_t>(body, at);
        record.child_count = ReadAt<uint32_t>(body, at + 4);
        at += 8;
        snapshot.records.push_back(record);
    }
    EXPECT_EQ(snapshot.records.size(), snapshot.snapshot_count);
    EXPECT_EQ(at, body.size()) << "records and body length disagree";
    return snapshot;
}
