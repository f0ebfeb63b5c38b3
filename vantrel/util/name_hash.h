/*
 * Name lengths; the hash itself is the exported _vtl_HashString32
 * (vantrel.h). Any thread; no state.
 */
#ifndef VANTREL_UTIL_NAME_HASH_H
#define VANTREL_UTIL_NAME_HASH_H

#include "vantrel/core/vantrel.h"

/* Length of name capped at VTL_MAX_NAME_LENGTH; 0 for null. */
uint32_t Name_Length(const char* name, uint32_t max_length);

#endif
