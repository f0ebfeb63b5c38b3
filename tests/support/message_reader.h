/*
 * Reading the profiler's binary messages back in tests: a bounded cursor
 * over their little-endian fields, the framing that splits a stream, a
 * buffer or a log file into messages, and decoders of the messages the
 * tests look into ("SMPL", "SSMP", "PSNP", "LOGM"). The one place the C++
 * tests spell out how a message is laid out, written from the format and
 * not from the library's encoders, so a test never checks the code against
 * itself. A read past the end fails the running test and yields zeros; it
 * never reads outside the bytes given. Any thread that may report GoogleTest
 * failures.
 */
#ifndef VANTREL_TESTS_SUPPORT_MESSAGE_READER_H
#define VANTREL_TESTS_SUPPORT_MESSAGE_READER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

/* Reads fields one after another from the bytes of a message. */
class MessageReader {
public:
    MessageReader(const void* data, size_t size) : data_((const uint8_t*)data), size_(size) { }

    uint8_t U8();
    uint32_t U32();
    double F64();
    std::string Text(size_t length);

    size_t at() const { return at_; }
    size_t size() const { return size_; }

private:
    /* True when count more bytes are there; otherwise fails the test and moves to the end. */
    bool Take(size_t count);
    /* The next little-endian field of type T. */
    template <typename T> T Field();

    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

/* The T at offset; a field past the end fails the test and reads as T{}. */
template <typename T> inline T ReadAt(const void* data, size_t size, size_t offset)
{
    T value{};
    if (offset > size || sizeof(T) > size - offset) {
        ADD_FAILURE() << "a " << sizeof(T) << "-byte field at " << offset << " lies past the end of " << size
                      << " bytes";
        return value;
    }
    memcpy(&value, (const uint8_t*)data + offset, sizeof(T));
    return value;
}

template <typename T> inline T ReadAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    return ReadAt<T>(bytes.data(), bytes.size(), offset);
}

/* One framed message: its id, its size field and its body (the bytes after id and size). */
struct RecordedMessage {
    std::string id;
    uint32_t size;
    std::vector<uint8_t> body;

    /* The whole message as framed: id, size and body. */
    std::string Bytes() const;
    /* A "LOGM" message's text. */
    std::string Text() const;
};

/* Splits bytes into framed messages; a malformed size or trailing bytes fail the test. */
std::vector<RecordedMessage> SplitMessages(const uint8_t* data, size_t length);

/* The records of a log file after its 8-byte header, up to the last one that is whole: a file cut short is something
   the tests that cut it check themselves. */
std::vector<RecordedMessage> ParseRecords(const std::string& file);

/* One message received whole, as a viewer gets it. */
RecordedMessage ParseMessage(const std::string& bytes);

/* The texts of the "LOGM" records, in order. */
std::vector<std::string> LoggedLines(const std::vector<RecordedMessage>& records);

/* A "SSMP" message: a name and its hash. */
struct DecodedName {
    uint32_t name_hash;
    std::string name;
};

DecodedName DecodeSampleName(const RecordedMessage& message);

/* One sample record of a "SMPL" message. */
struct DecodedSample {
    uint32_t name_hash, unique_id;
    uint8_t colour[3], depth;
    double start, length, self, reserved;
    uint32_t call_count, max_recursion_depth, nb_children;
};

/* A "SMPL" message: the thread's tree of samples. */
struct DecodedTree {
    uint32_t size;
    std::string thread_name;
    uint32_t nb_samples, partial_tree;
    uint32_t alignment;                 // zero bytes after the header, up to a multiple of 4
    std::vector<DecodedSample> samples; // pre-order
};

/* Decodes the whole "SMPL" message at data, id and size included; every byte must be accounted for. */
DecodedTree DecodeSampleTree(const uint8_t* data, size_t size);
DecodedTree DecodeSampleTree(const RecordedMessage& message);

/* One record of a "PSNP" body, as the viewer decodes it. */
struct SnapshotRecord {
    uint32_t name_hash;
    uint32_t path_hash;
    uint32_t depth_word; // the depth in the most significant byte
    uint32_t type;
    bool has_values;
    double value;
    double previous_value;
    uint32_t previous_value_frame;
    uint32_t child_count;
};

struct DecodedSnapshot {
    uint32_t snapshot_count = 0;
    uint32_t property_frame = 0;
    std::vector<SnapshotRecord> records;
};

/* Types the viewer knows carry two doubles; other records are 24 bytes. */
DecodedSnapshot DecodeSnapshot(const RecordedMessage& message);

#endif
