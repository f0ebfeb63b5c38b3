/*
 * The exporter's JSON strings and numbers: text from the profiled program
 * comes out escaped and as valid UTF-8, numbers in a form every JSON parser
 * reads back to the same double.
 */
#include "tools/capture/json_writer.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string>

namespace {

/* What the writer produces for one call, through a memory stream. */
template <typename Write> std::string Written(Write write)
{
    char* data = nullptr;
    size_t size = 0;
    FILE* memory = open_memstream(&data, &size);
    JsonWriter writer;
    EXPECT_TRUE(JsonWriter_Constructor(&writer, memory));
    write(&writer);
    EXPECT_TRUE(JsonWriter_Flush(&writer));
    JsonWriter_Destructor(&writer);
    fclose(memory);
    // The stream sets data and size when it is flushed or closed, so they are read only after
    // fclose. Passing the size keeps embedded zero bytes, and the buffer belongs to the caller,
    // who frees it.
    std::string text(data, size);
    free(data);
    return text;
}

TEST(JsonWriter, StringsAreEscapedAndValidUtf8)
{
    // Inputs are std::string so that one can hold a zero byte. Each byte of a malformed sequence
    // is replaced by its own U+FFFD (EF BF BD): the cut euro sign gives two and the encoded
    // surrogate gives three.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"quote \" and backslash \\", "\"quote \\\" and backslash \\\\\""},
        {"tab\tline\nend", "\"tab\\u0009line\\u000aend\""},
        {std::string("nul\0byte", 8), "\"nul\\u0000byte\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
        {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"overlong \xC0\xAF", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate \xED\xA0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& test : cases)
        EXPECT_EQ(Written([&](JsonWriter* writer) { JsonWriter_String(writer, test.in); }), test.out) << test.in;
}

TEST(JsonWriter, NumbersRoundTrip)
{
    const struct {
        double in;
        const char* out;
    } cases[] = {
        {0, "0"},
        {1479478, "1479478"},
        {2.5, "2.5"},
        {-3, "-3"},
        {0.1, "0.1"},
        {1e300, "1e+300"},
        {18446744073709551616.0, "18446744073709551616"},
        {NAN, "null"},
        {INFINITY, "null"},
        {1000.001, "1000.001"},
        {round(199.99900000000002 * 1000) / 1000, "199.999"},
        {-0.25, "-0.25"},
        {1000 + 0.0005, "1000.0005"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(Written([&](JsonWriter* writer) { JsonWriter_Number(writer, test.in); }), test.out) << test.in;
}

TEST(JsonWriter, ThousandthsReadBackToTheSameDouble)
{
    // Times in microseconds moved by whole nanoseconds take a short path; what it writes must parse to the value.
    for (double base : {0.0, 1.0, 999.0, 123456789.0, 4503599627.0}) {
        for (int k = 0; k < 2000; k++) {
            double value = round((base + k * 0.001) * 1000) / 1000;
            std::string text = Written([&](JsonWriter* writer) { JsonWriter_Number(writer, value); });
            EXPECT_EQ(strtod(text.c_str(), nullptr), value) << text;
        }
        double off = base + 0.1 + 1e-9; // not a whole count of thousandths: the shortest form
        std::string text = Written([&](JsonWriter* writer) { JsonWriter_Number(writer, off); });
        EXPECT_EQ(strtod(text.c_str(), nullptr), off) << text;
    }
}

TEST(JsonWriter, OutputLargerThanTheBufferArrivesWhole)
{
    // Three buffers plus 17 bytes force repeated draining and leave a partly filled buffer when
    // the quoted string begins.
    std::string long_text(3 * JSON_WRITER_BUFFER_SIZE + 17, 'x');
    std::string written = Written([&](JsonWriter* writer) {
        JsonWriter_Raw(writer, long_text.data(), long_text.size());
        JsonWriter_String(writer, long_text);
    });
    EXPECT_EQ(written, long_text + "\"" + long_text + "\"");
}

TEST(JsonWriter, AFailedWriteIsReported)
{
    FILE* full = fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // Writes to /dev/full fail for lack of space. Without stdio buffering the error surfaces
    // during the writer's flush, not later in fclose.
    setvbuf(full, nullptr, _IONBF, 0);
    JsonWriter writer;
    ASSERT_TRUE(JsonWriter_Constructor(&writer, full));
    JsonWriter_Raw(&writer, "{}");
    EXPECT_FALSE(JsonWriter_Flush(&writer));
    JsonWriter_Destructor(&writer);
    fclose(full);
}

} // namespace
