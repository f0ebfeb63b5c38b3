/*
 * Error plumbing shared by every subsystem: passing a failing step's code up
 * unchanged, internal assertions, and the per-thread last-error text that
 * socket failures leave behind (vtlMakeError).
 */
#ifndef VANTREL_CORE_BASE_ERROR_H
#define VANTREL_CORE_BASE_ERROR_H

#include <assert.h>

#include "vantrel/core/vantrel.h"

/* Preconditions the library treats as invariants: checked in debug builds. */
#define VTL_ASSERT(condition) assert(condition)

/* Returns the code of a failing step unchanged. */
#define VTL_TRY(expression)                                                                                            \
    do {                                                                                                               \
        vtlError vtl_try_error_ = (expression);                                                                        \
        if (vtl_try_error_ != VTL_ERROR_NONE)                                                                          \
            return vtl_try_error_;                                                                                     \
    } while (0)

/* Stores text (cut to 1023 bytes) as the calling thread's last-error message
   and returns error; returns VTL_ERROR_TLS_CREATE_FAILED or
   VTL_ERROR_OUT_OF_MEMORY instead when the text cannot be stored. */
vtlError vtlMakeError(vtlError error, const char* text);

/* Deletes the key and releases every thread's buffer; later texts start a new key. */
void LastErrorBuffer_DeleteKey();

#endif
