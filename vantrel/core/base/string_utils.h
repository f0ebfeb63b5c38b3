/*
 * Bounded byte-string routines that never write past a caller-given size
 * and report every problem as an VTL_STR_ERROR_* status. All reentrant except
 * itoa_s, whose one static result area is shared by all threads.
 */
#ifndef VANTREL_CORE_BASE_STRING_UTILS_H
#define VANTREL_CORE_BASE_STRING_UTILS_H

#include "vantrel/core/vantrel.h"

/* Largest size or length argument the routines accept. */
#define VTL_STRING_MAX_SIZE 4096u

/* strcpy_s_safe_c and MakeWideString are exported; see vantrel.h. */

/* Appends at most src_len characters of src to the string in dest (dest_size bytes). */
uint32_t strncat_s_safe_c(char* dest, uint32_t dest_size, const char* src, uint32_t src_len);
/* Finds pattern in the first str_size bytes of str; *found is the match or null. */
uint32_t strstr_s(char* str, uint32_t str_size, const char* pattern, uint32_t pattern_len, char** found);
/* Decimal text of value in a static area, valid until the next call. */
const char* itoa_s(int32_t value);

#endif
