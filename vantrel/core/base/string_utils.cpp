/*
 * Bounded string utilities. Used by the log-file name and the WebSocket
 * handshake; strcpy_s_safe_c and MakeWideString are exported for
 * applications. Nothing here logs or sets a last-error text.
 */
#include "vantrel/core/base/string_utils.h"

#include <stdlib.h>

#include "vantrel/core/base/memory.h"
#include "vantrel/core/base/settings.h"

// Checks run before anything is written, so a bad size leaves dest untouched, whereas a null src
// empties it. The copy then goes byte by byte up to and including the zero.
VTL_API uint32_t strcpy_s_safe_c(char* dest, uint32_t dest_size, const char* src)
{
    if (dest == nullptr)
        return VTL_STR_ERROR_NULL;
    if (dest_size == 0)
        return VTL_STR_ERROR_ZERO_LENGTH;
    if (dest_size > VTL_STRING_MAX_SIZE)
        return VTL_STR_ERROR_TOO_LONG;
    if (src == nullptr) {
        dest[0] = 0;
        return VTL_STR_ERROR_NULL;
    }
    if (dest == src)
        return VTL_ERROR_NONE;

    char* write = dest;
    const char* read = src;
    for (uint32_t remaining = dest_size; remaining != 0; remaining--) {
        // With dest below src, the write position reaching src would overwrite source bytes;
        // otherwise the read position reaching dest would read bytes already replaced. A zero met
        // earlier ends the copy first: with dest 3 bytes below src, "ab" still copies.
        if (dest < src ? write == src : read == dest)
            return VTL_STR_ERROR_OVERLAP;
        *write = *read;
        if (*write == 0)
            return VTL_ERROR_NONE;
        write++;
        read++;
    }
    // Every byte was used without meeting the zero, so the last one is given up: "abcd" into 4
    // bytes leaves "abc".
    dest[dest_size - 1] = 0;
    return VTL_STR_ERROR_NO_SPACE;
}

uint32_t strncat_s_safe_c(char* dest, uint32_t dest_size, const char* src, uint32_t src_len)
{
    if (dest == nullptr || src == nullptr)
        return VTL_STR_ERROR_NULL;
    if (src_len > VTL_STRING_MAX_SIZE)
        return VTL_STR_ERROR_TOO_LONG;
    if (dest_size == 0)
        return VTL_STR_ERROR_ZERO_LENGTH;

    char* write = dest;
    // Counts the bytes from the write position to the end of dest, the terminator's included:
    // "abc" in 8 bytes leaves 5, room for 4 more characters.
    uint32_t dest_remaining = dest_size;
    while (*write != 0) {
        if (dest < src && write == src)
            return VTL_STR_ERROR_OVERLAP;
        write++;
        if (--dest_remaining == 0)
            return VTL_STR_ERROR_UNTERMINATED;
    }
    if (dest_remaining == 0)
        return VTL_STR_ERROR_NO_SPACE;

    const char* read = src;
    uint32_t src_remaining = src_len;
    for (;;) {
        if (dest < src ? write == src : read == dest)
            return VTL_STR_ERROR_OVERLAP;
        // At least one byte remains here, so the terminator fits even when src has no zero within
        // src_len.
        if (src_remaining == 0) {
            *write = 0;
            return VTL_ERROR_NONE;
        }
        *write = *read;
        if (*write == 0)
            return VTL_ERROR_NONE;
        write++;
        read++;
        src_remaining--;
        if (--dest_remaining == 0) {
            dest[dest_size - 1] = 0;
            return VTL_STR_ERROR_NO_SPACE;
        }
    }
}

uint32_t strstr_s(char* str, uint32_t str_size, const char* pattern, uint32_t pattern_len, char** found)
{
    if (found == nullptr)
        return VTL_STR_ERROR_NULL;
    *found = nullptr;
    if (str == nullptr)
        return VTL_STR_ERROR_NULL;
    if (str_size == 0)
        return VTL_STR_ERROR_ZERO_LENGTH;
    if (str_size > VTL_STRING_MAX_SIZE)
        return VTL_STR_ERROR_TOO_LONG;
    if (pattern == nullptr)
        return VTL_STR_ERROR_NULL;
    if (pattern_len > VTL_STRING_MAX_SIZE)
        return VTL_STR_ERROR_TOO_LONG;

    if (str == pattern || pattern[0] == 0) {
        *found = str;
        return VTL_ERROR_NONE;
    }
    if (str[0] == 0)
        return VTL_STR_ERROR_NOT_FOUND;

    for (uint32_t p = 0;; p++) {
        // A match returns at the pattern's last character, so j never reaches the pattern's zero
        // and the comparison cannot run past the zero of str.
        for (uint32_t j = 0; p + j < str_size && pattern[j] == str[p + j]; j++) {
            // A pattern_len of 0 never equals j + 1, so the whole pattern is compared.
            if (pattern[j + 1] == 0 || j + 1 == pattern_len) {
                *found = str + p;
                return VTL_ERROR_NONE;
            }
        }
        if (p + 1 == str_size || str[p + 1] == 0)
            return VTL_STR_ERROR_NOT_FOUND;
    }
}

const char* itoa_s(int32_t value)
{
    // Fits the longest result, the 11 characters of "-2147483648", and its zero.
    static char text[12];
    // Negating as unsigned keeps the lowest value defined: -2147483648 gives 2147483648.
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    int index = 10;
    text[11] = 0;
    // Digits are stored from the right, at least one, so 0 gives "0". For -42 the sign lands at
    // text[8] and the result starts there.
    do {
        text[index--] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        text[index--] = '-';
    return text + index + 1;
}

VTL_API wchar_t* MakeWideString(const char* text)
{
    // The hooks may not be set yet if this is the application's first call.
    vtlSettings_ApplyDefaults();
    // The first pass only measures, without the terminator; (size_t)-1 means text is not valid in
    // the current locale.
    size_t count = mbstowcs(nullptr, text, 0);
    if (count == (size_t)-1 || (count + 1) * sizeof(wchar_t) > 0xFFFFFFFFu)
        return nullptr;
    wchar_t* wide = (wchar_t*)vtlMalloc((uint32_t)((count + 1) * sizeof(wchar_t)));
    if (wide == nullptr)
        return nullptr;
    // A count equal to the first pass also means the terminator was written. The caller then owns
    // the block, which came from the allocation hook.
    if (mbstowcs(wide, text, count + 1) != count) {
        vtlFree(wide);
        return nullptr;
    }
    return wide;
}
