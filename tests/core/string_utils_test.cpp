// The bounded string routines: every status of each routine, as tables.
#include <gtest/gtest.h>
#include <clocale>
#include <cstring>
#include <string>

#include "support/alloc_hooks.h"
#include "vantrel/core/base/string_utils.h"

namespace {

// One row of the copy table. `dest_size` is the size claimed to the routine, not that of the real
// array, and `result` is the whole text expected in the destination afterwards, for failing calls
// too.
struct CopyCase {
    const char* what;
    uint32_t dest_size;
    const char* src;
    uint32_t status;
    const char* result;
};

TEST(StringUtils, CopyStatusesAndResults)
{
    // "abc" needs four bytes with its terminator, so size 4 succeeds, while size 3 keeps "ab" and
    // still terminates it. A refused size must leave the destination alone, but a null source must
    // empty it.
    const CopyCase cases[] = {
        {"fits with its terminator", 4, "abc", VTL_ERROR_NONE, "abc"},
        {"one byte short", 3, "abc", VTL_STR_ERROR_NO_SPACE, "ab"},
        {"empty into one byte", 1, "", VTL_ERROR_NONE, ""},
        {"text into one byte", 1, "a", VTL_STR_ERROR_NO_SPACE, ""},
        {"largest allowed size", 4096, "abc", VTL_ERROR_NONE, "abc"},
        {"size above the bound", 4097, "abc", VTL_STR_ERROR_TOO_LONG, "untouched"},
        {"zero size", 0, "abc", VTL_STR_ERROR_ZERO_LENGTH, "untouched"},
        {"null source empties the destination", 8, nullptr, VTL_STR_ERROR_NULL, ""},
    };
    for (const CopyCase& c : cases) {
        // Larger than the biggest claimed size, 4097, so each row's claim stays within real
        // storage.
        char dest[4200];
        // The marker tells a call that wrote nothing from one that emptied the destination.
        strcpy(dest, "untouched");
        EXPECT_EQ(strcpy_s_safe_c(dest, c.dest_size, c.src), c.status) << c.what;
        EXPECT_STREQ(dest, c.result) << c.what;
    }
    EXPECT_EQ(strcpy_s_safe_c(nullptr, 4, "abc"), VTL_STR_ERROR_NULL);
}

TEST(StringUtils, CopyDetectsOverlapInBothDirections)
{
    char text[16] = "abcdef";
    EXPECT_EQ(strcpy_s_safe_c(text, 16, text), VTL_ERROR_NONE) << "the same pointer is left alone";
    EXPECT_STREQ(text, "abcdef");

    // Destination below the source: writing reaches the source's first byte.
    EXPECT_EQ(strcpy_s_safe_c(text, 16, text + 2), VTL_STR_ERROR_OVERLAP);
    // Destination above the source: reading reaches the destination's first byte.
    strcpy(text, "abcdef");
    // The size is 14 because two of the 16 bytes lie before the destination. Once 'a' and 'b' are
    // copied, the next read would be text[2], which already holds the copied 'a'.
    EXPECT_EQ(strcpy_s_safe_c(text + 2, 14, text), VTL_STR_ERROR_OVERLAP);
}

// `dest_size` counts the whole buffer, including `start` and the terminator, while `src_len` is an
// upper limit on the characters taken from `src`.
struct AppendCase {
    const char* what;
    const char* start;
    uint32_t dest_size;
    const char* src;
    uint32_t src_len;
    uint32_t status;
    const char* result;
};

TEST(StringUtils, AppendStatusesAndResults)
{
    // In the truncated row, size 5 less the two characters of "ab" and the terminator leaves room
    // for two of the four, giving "abcd". A full buffer is an error only when there is something
    // to append.
    const AppendCase cases[] = {
        {"fits", "ab", 8, "cd", 2, VTL_ERROR_NONE, "abcd"},
        {"src_len cuts the source", "ab", 8, "cdef", 2, VTL_ERROR_NONE, "abcd"},
        {"source NUL ends early", "ab", 8, "c", 10, VTL_ERROR_NONE, "abc"},
        {"no room for one more", "abc", 4, "x", 1, VTL_STR_ERROR_NO_SPACE, "abc"},
        {"empty source into a full buffer", "abc", 4, "", 0, VTL_ERROR_NONE, "abc"},
        {"src_len 0 leaves the string", "ab", 8, "cd", 0, VTL_ERROR_NONE, "ab"},
        {"truncated to the buffer", "ab", 5, "cdef", 4, VTL_STR_ERROR_NO_SPACE, "abcd"},
        {"source length above the bound", "ab", 8, "cd", 4097, VTL_STR_ERROR_TOO_LONG, "ab"},
        {"zero size", "ab", 0, "cd", 2, VTL_STR_ERROR_ZERO_LENGTH, "ab"},
        {"destination size is not bounded", "ab", 100000, "cd", 2, VTL_ERROR_NONE, "abcd"},
    };
    for (const AppendCase& c : cases) {
        // Real storage exceeds the 100000 claimed by the last row, and a new string per row keeps
        // one row's text out of the next.
        std::string storage(200000, '\0');
        char* dest = storage.data();
        strcpy(dest, c.start);
        EXPECT_EQ(strncat_s_safe_c(dest, c.dest_size, c.src, c.src_len), c.status) << c.what;
        EXPECT_STREQ(dest, c.result) << c.what;
    }
    char dest[8] = "ab";
    EXPECT_EQ(strncat_s_safe_c(nullptr, 8, "a", 1), VTL_STR_ERROR_NULL);
    EXPECT_EQ(strncat_s_safe_c(dest, 8, nullptr, 1), VTL_STR_ERROR_NULL);
}

TEST(StringUtils, AppendToUnterminatedBufferWritesNothing)
{
    char dest[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(strncat_s_safe_c(dest, 4, "a", 1), VTL_STR_ERROR_UNTERMINATED);
    // Compared as bytes because the array has no terminator, so a string comparison would read
    // past its end.
    EXPECT_EQ(memcmp(dest, "wxyz", 4), 0);
}

TEST(StringUtils, AppendFromInsideTheBufferStopsAtTheSource)
{
    // The source lies above the string's end: the append may run until the
    // write position reaches the source's first byte.
    char buffer[32] = {};
    strcpy(buffer, "ab");
    strcpy(buffer + 6, "cdefgh");
    // The string ends at index 2 and the source starts at 6. Three characters and the terminator
    // fill indexes 2 to 5, the most that fits without touching the source.
    EXPECT_EQ(strncat_s_safe_c(buffer, 32, buffer + 6, 3), VTL_ERROR_NONE);
    EXPECT_STREQ(buffer, "abcde");
    // The string now ends at index 5, one byte below the source, so the second character would
    // land on the source's first byte.
    EXPECT_EQ(strncat_s_safe_c(buffer, 32, buffer + 6, 6), VTL_STR_ERROR_OVERLAP);
}

// `str_size` bounds the search independently of the text's own length, so a row can cut the text
// short or claim more than it holds.
struct SearchCase {
    const char* what;
    const char* str;
    uint32_t str_size;
    const char* pattern;
    uint32_t pattern_len;
    uint32_t status;
    int offset; // of the match, -1 for none
};

TEST(StringUtils, SearchStatusesAndMatches)
{
    // "def" starts at 3 and ends at 6, so size 6 finds it and size 4 does not. With length 2,
    // "abx" is compared as "ab" and matches at 0.
    const SearchCase cases[] = {
        {"empty pattern matches at the start", "abc", 4, "", 0, VTL_ERROR_NONE, 0},
        {"match in the middle", "GET / HTTP", 11, "HTTP", 4, VTL_ERROR_NONE, 6},
        {"pattern_len 0 compares the whole pattern", "abcabd", 7, "abd", 0, VTL_ERROR_NONE, 3},
        {"pattern_len limits the comparison", "abcabd", 7, "abx", 2, VTL_ERROR_NONE, 0},
        {"absent", "abc", 4, "x", 1, VTL_STR_ERROR_NOT_FOUND, -1},
        {"empty string", "", 1, "a", 1, VTL_STR_ERROR_NOT_FOUND, -1},
        {"match running past str_size", "abcdef", 4, "def", 3, VTL_STR_ERROR_NOT_FOUND, -1},
        {"match ending exactly at str_size", "abcdef", 6, "def", 3, VTL_ERROR_NONE, 3},
        {"zero size", "abc", 0, "a", 1, VTL_STR_ERROR_ZERO_LENGTH, -1},
        {"size above the bound", "abc", 4097, "a", 1, VTL_STR_ERROR_TOO_LONG, -1},
        {"pattern length above the bound", "abc", 4, "a", 4097, VTL_STR_ERROR_TOO_LONG, -1},
        {"null pattern", "abc", 4, nullptr, 1, VTL_STR_ERROR_NULL, -1},
    };
    for (const SearchCase& c : cases) {
        std::string text(c.str, strlen(c.str) + 1);
        // Padding keeps the claimed size of 4097 inside real storage.
        text.resize(5000, '\0');
        // Starts as a non-null value that is no match, so a null afterwards proves that the
        // failing call itself cleared it.
        char* found = (char*)1;
        EXPECT_EQ(strstr_s(text.data(), c.str_size, c.pattern, c.pattern_len, &found), c.status) << c.what;
        if (c.offset < 0)
            EXPECT_EQ(found, nullptr) << c.what;
        else
            EXPECT_EQ(found, text.data() + c.offset) << c.what;
    }
    char text[] = "abc";
    char* found = nullptr;
    EXPECT_EQ(strstr_s(text, 4, text, 0, &found), VTL_ERROR_NONE) << "a string found in itself";
    EXPECT_EQ(found, text);
    EXPECT_EQ(strstr_s(nullptr, 4, "a", 1, &found), VTL_STR_ERROR_NULL);
    EXPECT_EQ(strstr_s(text, 4, "a", 1, nullptr), VTL_STR_ERROR_NULL);
}

TEST(StringUtils, IntegerToText)
{
    // INT32_MIN has no positive counterpart in 32 bits, so its digits cannot come from a plain
    // signed negation.
    const std::pair<int32_t, const char*> cases[] = {
        {0, "0"}, {7, "7"}, {-1, "-1"}, {2024, "2024"}, {2147483647, "2147483647"}, {INT32_MIN, "-2147483648"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_STREQ(itoa_s(value), text);

    const char* first = itoa_s(12);
    const char* second = itoa_s(345);
    EXPECT_STREQ(second, "345");
    // Both texts end at the same byte, so "345" starts one byte before "12" did, and `first` now
    // points at its '4'. A caller must use or copy a result before the next call.
    EXPECT_EQ(second + 1, first) << "one static area, right-aligned";
    EXPECT_STREQ(first, "45") << "the second text replaced the first";
}

TEST(StringUtils, WideStringsThroughTheHooks)
{
    CountingAllocator allocator;
    ScopedAllocHooks hooks(&allocator);
    // The conversion follows the C library's locale; Windows's msvcrt has no UTF-8 one.
    if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
        GTEST_SKIP() << "the C library has no UTF-8 locale";

    wchar_t* empty = MakeWideString("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], L'\0');
    // The bytes c3 a9 are one character in UTF-8, so six bytes become five wide characters.
    wchar_t* text = MakeWideString("h\xc3\xa9llo");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::wstring(text), L"h\u00e9llo");
    // The empty string takes a block of its own too, so it must also be freed.
    EXPECT_EQ(allocator.live_blocks.load(), 2);

    vtlSettings* settings = _vtl_Settings();
    // The caller owns the returned strings and gives them back through the same settings' hook and
    // context.
    settings->free_fn(settings->alloc_context, empty);
    settings->free_fn(settings->alloc_context, text);
    EXPECT_EQ(allocator.live_blocks.load(), 0);

    EXPECT_EQ(MakeWideString("bad \xff byte"), nullptr) << "invalid in UTF-8";
    allocator.fail_all = true;
    EXPECT_EQ(MakeWideString("abc"), nullptr);
    // Covers both failures above: neither the rejected text nor the refused allocation leaves a
    // block behind.
    EXPECT_EQ(allocator.live_blocks.load(), 0);
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    setlocale(LC_CTYPE, "C");
}

} // namespace
