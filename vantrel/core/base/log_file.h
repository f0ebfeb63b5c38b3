/*
 * The binary log file: "VTLBLOGF", then every recorded viewer message
 * without its frame header. Opened on the creating thread, written only by
 * the worker, closed after the worker has ended.
 */
#ifndef VANTREL_CORE_BASE_LOG_FILE_H
#define VANTREL_CORE_BASE_LOG_FILE_H

#include <stdio.h>
#include <time.h>

#include "vantrel/core/vantrel.h"

struct Vantrel;

/* Room for the file name, its NUL included. */
#define LOG_FILE_NAME_SIZE 512u
/* Records gathered before they go to the file in one write. */
#define LOG_FILE_BUFFER_SIZE 65536u
/* Records a writer that gathers them itself (the outbox) lets wait before
   writing them in one system call: at a million records a second, 64 KiB
   writes cost the worker half again as much kernel time as 1 MiB ones. */
#define LOG_FILE_BATCH_BYTES 1048576u
/* Disk space the file reserves ahead of its writes, one chunk at a time,
   and gives back at close: appends into reserved space skip ext4's block
   allocation, which held 256 KiB appends of a gigabyte to 2.6-3.0 GB/s
   against 3.7-4.0 GB/s with a reservation every 64 MiB. */
#define LOG_FILE_RESERVE_BYTES 67108864u
/* Room for the line that says why the instance is not (or no longer) recording. */
#define LOG_FILE_NOTE_SIZE 768u

/* The writer behind the instance's log file. Records are gathered in
   buffer and written whole; the file always ends with a complete record. */
struct LogFileState {
    FILE* file;           /* the stream written through this state; null when none */
    uint8_t* buffer;      /* LOG_FILE_BUFFER_SIZE bytes through the memory hooks */
    uint32_t used;        /* bytes gathered, not yet written */
    uint64_t written;     /* bytes in the file, header included */
    uint64_t reserved;    /* disk space was reserved, or reserving it failed, up to this offset */
    vtlBool stopped;      /* a write failed or the size limit was reached: nothing more is written */
    vtlBool note_pending; /* note holds a line the worker has yet to log */
    char note[LOG_FILE_NOTE_SIZE];
};

/* Opens the instance's log file when the settings name a log directory; a
   file that cannot be opened leaves log_file null, is not an error, and
   leaves a "not recording: ..." note for the worker to log. */
void Vantrel_OpenLogFile(Vantrel* instance);
/* Writes what is gathered; VTL_FALSE once recording has stopped. Worker, or
   the destroying thread after the worker has ended. */
vtlBool LogFile_Flush(LogFileState* state);
/* True when state writes the instance's recording to file and has not stopped. */
vtlBool LogFile_IsRecording(const LogFileState* state, const FILE* file);
/* Appends size bytes of whole records, after whatever the state still
   gathers, straight from data: for writers that gather records themselves. */
vtlBool LogFile_WriteRecords(LogFileState* state, const uint8_t* data, uint32_t size);
/* Flushes and closes the instance's log file, if open. */
void Vantrel_CloseLogFile(Vantrel* instance);
/* Creates a new log file in directory named after time and writes its
   header; never replaces an existing file. Null when none can be created,
   with errno telling why. */
FILE* LogFile_Create(const char* directory, const struct tm* time);
/* The current UTC time, in the C library's static storage. */
struct tm* TimeDateNow();

#endif
