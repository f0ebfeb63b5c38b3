/*
 * The binary log file: "VTLBLOGF", then every recorded viewer message
 * without its frame header. Opened on the creating thread, written only by
 * the worker, closed after the worker has ended. It keeps no buffer of its
 * own: its writer (the outbox) hands it whole records gathered for one write.
 */
#ifndef VANTREL_CORE_BASE_LOG_FILE_H
#define VANTREL_CORE_BASE_LOG_FILE_H

#include <stdio.h>
#include <time.h>

#include "vantrel/core/vantrel.h"

/* Room for the file name, its NUL included. */
#define LOG_FILE_NAME_SIZE 512u
/* Disk space the file reserves ahead of its writes, one chunk at a time,
   and gives back at close: appends into reserved space skip ext4's block
   allocation, which held 256 KiB appends of a gigabyte to 2.6-3.0 GB/s
   against 3.7-4.0 GB/s with a reservation every 64 MiB. */
#define LOG_FILE_RESERVE_BYTES 67108864u
/* Room for the line that says why the instance is not (or no longer) recording. */
#define LOG_FILE_NOTE_SIZE 768u

/* The writer behind the instance's log file. Records are written whole;
   the file always ends with a complete record. */
struct LogFileState {
    FILE* file;           /* the stream written through this state; null when none */
    uint64_t written;     /* bytes in the file, header included */
    uint64_t reserved;    /* disk space was reserved, or reserving it failed, up to this offset */
    vtlBool stopped;      /* a write failed or the size limit was reached: nothing more is written */
    vtlBool note_pending; /* note holds a line the worker has yet to log */
    char note[LOG_FILE_NOTE_SIZE];
};

/* Starts state afresh and, when directory is not null, creates a new log
   file there for it to write: the stream, or null. A file that cannot be
   created is not an error; it leaves a "not recording: ..." note for the
   worker to log. */
FILE* LogFileState_Open(LogFileState* state, const char* directory);
/* True when state writes the instance's recording to file and has not stopped. */
vtlBool LogFileState_IsRecording(const LogFileState* state, const FILE* file);
/* Appends size bytes of whole records, straight from data, in one write;
   VTL_FALSE once recording has stopped. Worker, or the destroying thread
   after the worker has ended. */
vtlBool LogFileState_WriteRecords(LogFileState* state, const uint8_t* data, uint32_t size);
/* Gives back the disk space reserved past the last record and lets go of
   the stream, which the caller closes. Nothing happens without one. */
void LogFileState_Finish(LogFileState* state);
/* Finishes and closes the stream state writes, if any. */
void LogFileState_Close(LogFileState* state);
/* Creates a new log file in directory named after time and writes its
   header; never replaces an existing file. Null when none can be created,
   with errno telling why. */
FILE* LogFile_Create(const char* directory, const struct tm* time);
/* The current UTC time, in the C library's static storage. */
struct tm* TimeDateNow();

#endif
