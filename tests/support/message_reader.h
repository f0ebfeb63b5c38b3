/*
 * Reading the profiler's binary messages back in tests: bounded reads of
 * little-endian fields, the framing that splits a stream, a buffer or a log
 * file into messages, and the decoding of the messages the tests look into
 * ("SMPL", "SSMP", "PSNP", "LOGM") through the capture tool's decoder, so
 * that one reader, written from the format and not from the library's
 * encoders, is tested by every test that reads a message. A read past the
 * end fails the running test and yields zeros; nothing reads outside the
 * bytes given. Any thread that may report GoogleTest failures.
 */
#ifndef VANTREL_TESTS_SUPPORT_MESSAGE_READER_H
#define VANTREL_TESTS_SUPPORT_MESSAGE_READER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/capture/message_decoder.h"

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

/* The decoders are the capture tool's (message_decoder.h), so that the
   tests and the tool read messages one way. These fail the running test
   with the decoder's reason when a message does not decode. */
NameMessage DecodeSampleName(const RecordedMessage& message);
/* The whole "SMPL" message at data, id and size included. */
DecodedTree DecodeSampleTree(const uint8_t* data, size_t size);
DecodedTree DecodeSampleTree(const RecordedMessage& message);
DecodedSnapshot DecodeSnapshot(const RecordedMessage& message);

#endif
