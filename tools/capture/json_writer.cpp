/*
 * JSON output (see json_writer.h). One thread. The hot calls
 * append to the buffer without formatting through stdio.
 */
#include "tools/capture/json_writer.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>

// Collects JSON text in one fixed heap buffer and passes it to the FILE whenever the next piece
// would not fit. The writing calls ask Reserve for room, store at the returned position and then
// advance used by what they stored. The first failed write sets failed for good and later output
// is dropped, so callers may write without checks and test JsonWriter_Flush once at the end. That
// final flush is required, because the destructor frees the buffer without writing it.
bool JsonWriter_Constructor(JsonWriter* writer, FILE* file)
{
    writer->file = file;
    writer->used = 0;
    writer->failed = false;
    writer->buffer = (char*)malloc(JSON_WRITER_BUFFER_SIZE);
    return writer->buffer != nullptr;
}

void JsonWriter_Destructor(JsonWriter* writer)
{
    free(writer->buffer);
    writer->buffer = nullptr;
}

bool JsonWriter_Flush(JsonWriter* writer)
{
    if (writer->used > 0 && !writer->failed && fwrite(writer->buffer, 1, writer->used, writer->file) != writer->used)
        writer->failed = true;
    // Reset after a failure as well, so Reserve can count on an empty buffer. Success here does
    // not cover bytes stdio still holds; the caller needs fflush for those.
    writer->used = 0;
    return !writer->failed;
}

/* Room for `count` more bytes; count never exceeds the buffer. */
static inline char* Reserve(JsonWriter* writer, size_t count)
{
    // With 65534 bytes used, a request for 6 would reach 65540, past 65536, so the buffer is
    // flushed and the piece starts at 0.
    if (writer->used + count > JSON_WRITER_BUFFER_SIZE)
        JsonWriter_Flush(writer);
    return writer->buffer + writer->used;
}

void JsonWriter_Raw(JsonWriter* writer, const char* text, size_t length)
{
    while (length > 0) {
        // Cuts long text to what Reserve can grant: 100000 bytes go as 65536 and 34464.
        size_t piece = length < JSON_WRITER_BUFFER_SIZE ? length : JSON_WRITER_BUFFER_SIZE;
        memcpy(Reserve(writer, piece), text, piece);
        writer->used += piece;
        text += piece;
        length -= piece;
    }
}

void JsonWriter_Raw(JsonWriter* writer, const char* text) { JsonWriter_Raw(writer, text, strlen(text)); }

/* Length of the valid UTF-8 sequence at `text` (1 to 4), or 0 if the bytes there are not one. */
static size_t Utf8SequenceLength(const unsigned char* text, size_t left)
{
    unsigned char lead = text[0];
    size_t length;
    uint32_t minimum;
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 are left out because they could only begin an overlong form of a code below
    // 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (left < length)
        return 0;
    // Keeps the payload bits of the lead byte: mask 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. C3
    // A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
    uint32_t code = lead & (0x3F >> (length - 1));
    for (size_t i = 1; i < length; i++) {
        if ((text[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (text[i] & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800), surrogates and codes past the
    // Unicode range.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

void JsonWriter_String(JsonWriter* writer, const char* text, size_t length)
{
    static const char hex[] = "0123456789abcdef";
    const unsigned char* bytes = (const unsigned char*)text;
    *Reserve(writer, 1) = '"';
    writer->used++;
    size_t at = 0;
    while (at < length) {
        // Worst case per input byte: the 6-byte \u escape or the 3 bytes of U+FFFD.
        char* out = Reserve(writer, 6);
        unsigned char byte = bytes[at];
        if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
            *out = (char)byte;
            writer->used++;
            at++;
            continue;
        }
        if (byte == '"' || byte == '\\') {
            out[0] = '\\';
            out[1] = (char)byte;
            writer->used += 2;
            at++;
            continue;
        }
        if (byte < 0x20) {
            memcpy(out, "\\u00", 4);
            out[4] = hex[byte >> 4];
            out[5] = hex[byte & 15];
            writer->used += 6;
            at++;
            continue;
        }
        size_t sequence = Utf8SequenceLength(bytes + at, length - at);
        if (sequence == 0) {
            memcpy(out, "\xEF\xBF\xBD", 3);
            writer->used += 3;
            // Skips one byte only, so a good character after a broken sequence survives: E2 41
            // becomes U+FFFD and then A.
            at++;
            continue;
        }
        memcpy(out, bytes + at, sequence);
        writer->used += sequence;
        at += sequence;
    }
    *Reserve(writer, 1) = '"';
    writer->used++;
}

void JsonWriter_String(JsonWriter* writer, const std::string& text)
{
    JsonWriter_String(writer, text.data(), text.size());
}

void JsonWriter_Number(JsonWriter* writer, double value)
{
    if (!isfinite(value)) {
        JsonWriter_Raw(writer, "null", 4);
        return;
    }
    // Times are whole microseconds almost always: the integer path is the common one.
    if (value >= 0 && value < 9007199254740992.0 && value == (double)(uint64_t)value) {
        JsonWriter_Unsigned(writer, (uint64_t)value);
        return;
    }
    char* out = Reserve(writer, 32);
    // Times moved apart by whole nanoseconds (sample_layout.h) are thousandths: written from their count of them,
    // which reads back to the same double, at a fraction of the cost of the search for the shortest form.
    if (fabs(value) < 9e12) {
        int64_t thousandths = llround(value * 1000);
        if ((double)thousandths / 1000 == value) {
            char* at = out;
            if (thousandths < 0) {
                *at++ = '-';
                thousandths = -thousandths;
            }
            at = std::to_chars(at, out + 32, (uint64_t)thousandths / 1000).ptr;
            unsigned fraction = (unsigned)((uint64_t)thousandths % 1000);
            if (fraction) {
                *at++ = '.';
                *at++ = (char)('0' + fraction / 100);
                if (fraction % 100) {
                    *at++ = (char)('0' + fraction / 10 % 10);
                    if (fraction % 10)
                        *at++ = (char)('0' + fraction % 10);
                }
            }
            writer->used += (size_t)(at - out);
            return;
        }
    }
    std::to_chars_result result = std::to_chars(out, out + 32, value);
    writer->used += (size_t)(result.ptr - out);
}

void JsonWriter_Unsigned(JsonWriter* writer, uint64_t value)
{
    char* out = Reserve(writer, 24);
    // The largest value has 20 digits, and no terminator is written.
    std::to_chars_result result = std::to_chars(out, out + 24, value);
    writer->used += (size_t)(result.ptr - out);
}
