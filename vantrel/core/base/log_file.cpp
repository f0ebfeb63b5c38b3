/*
 * The binary log file. The name is built on the thread that creates the
 * instance, before the worker starts (TimeDateNow and itoa_s use static
 * storage and are used nowhere else); afterwards only the worker writes,
 * and the stream is closed after the worker has been joined, so it needs no
 * lock.
 *
 * A recording is never replaced: the file is created exclusively, so a
 * second instance started within the same second, or a file or link
 * planted under the expected name, makes the next free name be used:
 * DIR/vantrel-log-Y-M-D-h-m-s.rbin first, then ...-s.1.rbin, ...-s.2.rbin.
 * A name that does not fit LOG_FILE_NAME_SIZE is not cut short (that would
 * create a file somewhere else); the instance then runs without a log.
 *
 * A recording is valid up to its last record, whatever the disk does. The
 * instance's records come gathered by its writer and are written with
 * write(2), whose result says exactly how much reached the file: after a
 * short or failed write (a full disk) the file is cut back to its last
 * complete record and nothing more is written, so a later write can never
 * land behind half a record. Nothing is written past the process's
 * file-size limit (RLIMIT_FSIZE), where the system would end the process
 * with SIGXFSZ; recording stops just before it. Either stop leaves a note
 * that the worker logs once.
 *
 * Disk space is reserved a chunk ahead of the writes, up to the size limit
 * at most, so that the file system need not allocate blocks on the
 * worker's time as the file grows. A reservation that fails (no support,
 * no room) is not retried before the next chunk: the writes go on without
 * one, and a full disk still stops the recording at a failed write. The
 * space reserved past the last record is given back when the recording
 * stops and when the file is closed, so a finished recording takes no more
 * disk than its bytes.
 */
#include "vantrel/core/base/log_file.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/protocol.h"
#include "vantrel/core/base/settings.h"
#include "vantrel/core/base/string_utils.h"
#include "vantrel/platform/platform.h"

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
        if (!BuildName(name, directory, time, suffix)) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        FILE* file = vtlPlatform_FileCreateExclusive(name);
        if (file != nullptr) {
            // The header goes out at once: later records may bypass the stream's buffer.
            if (fwrite(kLogFileHeader, sizeof(kLogFileHeader), 1, file) != 1 || fflush(file) != 0) {
                int write_errno = errno;
                fclose(file);
                remove(name);
                errno = write_errno;
                return nullptr;
            }
            return file;
        }
        if (errno != EEXIST)
            return nullptr;
    }
    errno = EEXIST;
    return nullptr;
}

/* Plain words for the reasons a recording cannot start or go on. */
static const char* ReasonText(int error)
{
    if (vtlPlatform_FileErrorIsDiskFull(error))
        return "the disk is full";
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return "the directory does not exist";
    case EACCES:
    case EPERM:
    case EROFS:
        return "the directory cannot be written";
    case EFBIG:
        return "the file-size limit is reached";
    case ENAMETOOLONG:
        return "the file name is too long";
    case EEXIST:
        return "every file name for this second is taken";
    case ENOMEM:
        return "out of memory";
    default:
        return "the file cannot be written";
    }
}

static void SetNote(LogFileState* state, const char* first, const char* second, const char* third)
{
    snprintf(state->note, sizeof(state->note), "%s%s%s", first, second, third);
    state->note_pending = VTL_TRUE;
}

/* The largest prefix of data, at most limit bytes, that ends with a whole
   record. The header is in the file before any record is written. */
static uint32_t WholeRecords(const uint8_t* data, uint32_t limit)
{
    uint32_t at = 0;
    while (at + HEADER_SIZE <= limit) {
        uint32_t size;
        memcpy(&size, data + at + 4, sizeof(size));
        if (size < HEADER_SIZE || size > limit - at)
            break;
        at += size;
    }
    return at;
}

/* Bytes the file may still grow by before it reaches the size limit. */
static uint64_t RoomBeforeSizeLimit(const LogFileState* state)
{
    uint64_t limit = vtlPlatform_FileSizeLimit();
    return limit > state->written ? limit - state->written : 0;
}

/* Reserves the next chunk once a write of size bytes would pass the reserved
   end; never past the size limit, where nothing is written. */
static void ReserveAhead(LogFileState* state, uint32_t size)
{
    if (state->written + size <= state->reserved)
        return;
    uint64_t end = state->written + LOG_FILE_RESERVE_BYTES;
    uint64_t limit = vtlPlatform_FileSizeLimit();
    if (end > limit)
        end = limit;
    if (end > state->written)
        vtlPlatform_FileReserve(state->file, state->written, end - state->written);
    state->reserved = end;
}

/* Cuts the file to the bytes written, which also gives back the space
   reserved past them. Only shrinks the file, so it cannot fail for space. */
static void CutToWritten(LogFileState* state)
{
    vtlPlatform_FileTruncate(state->file, state->written);
    state->reserved = state->written;
}

static void Stop(LogFileState* state, int error)
{
    state->stopped = VTL_TRUE;
    SetNote(state, "recording stopped: ", ReasonText(error), "; the file ends with the last complete record");
}

/* Writes size bytes of whole records at the end of the file; on a short
   write cuts the file back to its last complete record and stops. */
static vtlBool WriteRecords(LogFileState* state, const uint8_t* data, uint32_t size)
{
    uint64_t room = RoomBeforeSizeLimit(state);
    uint32_t allowed = size;
    if (room < size)
        allowed = WholeRecords(data, (uint32_t)room);

    ReserveAhead(state, allowed);
    uint32_t done = 0;
    int error = EFBIG;
    vtlPlatform_FileWrite(state->file, data, allowed, &done, &error);
    if (done == size) {
        state->written += size;
        return VTL_TRUE;
    }
    uint32_t kept = WholeRecords(data, done);
    state->written += kept;
    if (kept != done || state->reserved > state->written)
        CutToWritten(state);
    Stop(state, error);
    return VTL_FALSE;
}

void LogFileState_Finish(LogFileState* state)
{
    if (state->file == nullptr)
        return;
    if (state->reserved > state->written)
        CutToWritten(state);
    state->file = nullptr;
}

vtlBool LogFileState_IsRecording(const LogFileState* state, const FILE* file)
{
    return file != nullptr && state->file == file && !state->stopped ? VTL_TRUE : VTL_FALSE;
}

vtlBool LogFileState_WriteRecords(LogFileState* state, const uint8_t* data, uint32_t size)
{
    if (state->stopped)
        return VTL_FALSE;
    return size == 0 ? VTL_TRUE : WriteRecords(state, data, size);
}

FILE* LogFileState_Open(LogFileState* state, const char* directory)
{
    memset(state, 0, sizeof(*state));
    if (directory == nullptr)
        return nullptr;
    struct tm* now = TimeDateNow();
    errno = 0;
    FILE* file = now != nullptr ? LogFile_Create(directory, now) : nullptr;
    if (file == nullptr) {
        SetNote(state, "not recording: no log file can be created in the log directory: ", ReasonText(errno), "");
        return nullptr;
    }
    state->file = file;
    state->written = sizeof(kLogFileHeader);
    return file;
}

void LogFileState_Close(LogFileState* state)
{
    FILE* file = state->file;
    if (file == nullptr)
        return;
    LogFileState_Finish(state);
    fclose(file);
}

struct tm* TimeDateNow()
{
    time_t now = time(nullptr);
    return gmtime(&now);
}
