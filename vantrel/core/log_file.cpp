/*
 * The binary log file. The name is built on the thread that creates the
 * instance, before the worker starts (TimeDateNow and itoa_s use static
 * storage and are used nowhere else); afterwards only the worker writes,
 * and the stream is closed after the worker has been joined, so it needs no
 * lock. Write failures are ignored.
 *
 * A recording is never replaced: the file is created exclusively, so a
 * second instance started within the same second, or a file or link
 * planted under the expected name, makes the next free name be used:
 * DIR/vantrel-log-Y-M-D-h-m-s.rbin first, then ...-s.1.rbin, ...-s.2.rbin.
 * A name that does not fit LOG_FILE_NAME_SIZE is not cut short (that would
 * create a file somewhere else); the instance then runs without a log.
 */
#include "vantrel/core/log_file.h"

#include <errno.h>
#include <string.h>

#include "vantrel/core/error.h"
#include "vantrel/core/instance.h"
#include "vantrel/core/settings.h"
#include "vantrel/core/string_utils.h"

static const char kLogFileHeader[8] = {'V', 'T', 'L', 'B', 'L', 'O', 'G', 'F'};
/* Names tried after the first one before giving up. */
static const int32_t kMaxNameSuffix = 999;

/* Appends to name; false when the result does not fit. */
static bool AppendName(char* name, const char* text)
{
    return strncat_s_safe_c(name, LOG_FILE_NAME_SIZE, text, LOG_FILE_NAME_SIZE) == VTL_ERROR_NONE;
}

/* DIR/vantrel-log-Y-M-D-h-m-s, then ".N" when suffix is not 0, then ".rbin". */
static bool BuildName(char* name, const char* directory, const struct tm* time, int32_t suffix)
{
    memset(name, 0, LOG_FILE_NAME_SIZE);
    const int32_t fields[6] = {time->tm_year + 1900, time->tm_mon + 1, time->tm_mday,
                               time->tm_hour,        time->tm_min,     time->tm_sec};
    bool fits = AppendName(name, directory) && AppendName(name, "/vantrel-log-");
    for (int i = 0; i < 6 && fits; i++)
        fits = (i == 0 || AppendName(name, "-")) && AppendName(name, itoa_s(fields[i]));
    if (fits && suffix != 0)
        fits = AppendName(name, ".") && AppendName(name, itoa_s(suffix));
    return fits && AppendName(name, ".rbin");
}

FILE* LogFile_Create(const char* directory, const struct tm* time)
{
    char name[LOG_FILE_NAME_SIZE];
    for (int32_t suffix = 0; suffix <= kMaxNameSuffix; suffix++) {
        if (!BuildName(name, directory, time, suffix))
            return nullptr;
        // "x": create the file, fail if the name exists (also as a link).
        FILE* file = fopen(name, "wbx");
        if (file != nullptr) {
            vtlWriteFile(file, kLogFileHeader, sizeof(kLogFileHeader));
            return file;
        }
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

void Vantrel_OpenLogFile(Vantrel* instance)
{
    instance->log_file = nullptr;
    const char* directory = g_Settings.log_directory;
    if (directory == nullptr)
        return;
    struct tm* now = TimeDateNow();
    if (now != nullptr)
        instance->log_file = LogFile_Create(directory, now);
}

struct tm* TimeDateNow()
{
    time_t now = time(nullptr);
    return gmtime(&now);
}

VTL_API vtlBool vtlWriteFile(FILE* file, const void* data, uint32_t size)
{
    VTL_ASSERT(file != nullptr);
    return fwrite(data, size, 1, file) == 1 ? VTL_TRUE : VTL_FALSE;
}

VTL_API void vtlCloseFile(FILE* file)
{
    if (file != nullptr)
        fclose(file);
}
