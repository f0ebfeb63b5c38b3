/*
 * The binary log file: "VTLBLOGF", then every recorded viewer message
 * without its frame header. Opened on the creating thread, written only by
 * the worker, closed after the worker has ended.
 */
#ifndef VANTREL_CORE_LOG_FILE_H
#define VANTREL_CORE_LOG_FILE_H

#include <time.h>

#include "vantrel/core/vantrel.h"

struct Vantrel;

/* Room for the file name, its NUL included. */
#define LOG_FILE_NAME_SIZE 512u

/* Opens the instance's log file when the settings name a log directory; a
   file that cannot be opened leaves log_file null and is not an error. */
void Vantrel_OpenLogFile(Vantrel* instance);
/* Creates a new log file in directory named after time and writes its
   header; never replaces an existing file. Null when none can be created. */
FILE* LogFile_Create(const char* directory, const struct tm* time);
/* The current UTC time, in the C library's static storage. */
struct tm* TimeDateNow();

#endif
