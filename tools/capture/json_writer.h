/*
 * Buffered JSON output of the JSON exports and of stats: plain text,
 * numbers in their shortest round-trip form, and strings escaped and made
 * valid UTF-8 (bytes that are not UTF-8 become U+FFFD), since names and log
 * lines come from the profiled program unchecked. Writes through a fixed
 * buffer, so output of any size costs constant memory. One thread; never
 * closes its FILE.
 */
#ifndef VANTREL_TOOLS_CAPTURE_JSON_WRITER_H
#define VANTREL_TOOLS_CAPTURE_JSON_WRITER_H

#include <stdint.h>
#include <stdio.h>

#include <string>

#define JSON_WRITER_BUFFER_SIZE (1u << 16)

struct JsonWriter {
    FILE* file;
    char* buffer;
    size_t used;
    bool failed; /* a write to the file failed: the output is incomplete */
};

bool JsonWriter_Constructor(JsonWriter* writer, FILE* file);
void JsonWriter_Destructor(JsonWriter* writer);

/* Text taken as it is: the caller's own JSON punctuation and keys. */
void JsonWriter_Raw(JsonWriter* writer, const char* text, size_t length);
void JsonWriter_Raw(JsonWriter* writer, const char* text);

/* A quoted, escaped string. */
void JsonWriter_String(JsonWriter* writer, const char* text, size_t length);
void JsonWriter_String(JsonWriter* writer, const std::string& text);

/* A finite double in its shortest form (integers without a fraction); anything else as null. */
void JsonWriter_Number(JsonWriter* writer, double value);
void JsonWriter_Unsigned(JsonWriter* writer, uint64_t value);

/* Writes out the buffer; false if any write failed. */
bool JsonWriter_Flush(JsonWriter* writer);

#endif
