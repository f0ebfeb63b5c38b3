/*
 * The few POSIX C library calls that the tests make and Windows's C
 * library names otherwise, given their POSIX names. Windows test builds
 * include it ahead of every test source (cmake/windows.cmake); nothing
 * includes it by name. Tests that need more of POSIX than this (fork,
 * resource limits, /proc) are listed as skipped there instead.
 */
#ifndef VANTREL_TESTS_SUPPORT_WINDOWS_COMPAT_H
#define VANTREL_TESTS_SUPPORT_WINDOWS_COMPAT_H

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

/* Windows has no empty variables: setting one to "" removes it. */
static inline int setenv(const char* name, const char* value, int overwrite)
{
    if (!overwrite && getenv(name) != NULL)
        return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}
static inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

/* The size of a block from malloc, at least what was asked for. */
static inline size_t malloc_usable_size(void* block) { return _msize(block); }

/* A path of /tmp is /tmp of the current drive: the host's own under Wine,
   whose current drive maps the host's root. */
static inline char* mkdtemp(char* pattern)
{
    if (_mktemp_s(pattern, strlen(pattern) + 1) != 0 || _mkdir(pattern) != 0)
        return NULL;
    return pattern;
}
#ifdef __cplusplus
/* Windows folders have no POSIX mode. */
inline int mkdir(const char* path, int) { return _mkdir(path); }
#endif
#endif

#endif
