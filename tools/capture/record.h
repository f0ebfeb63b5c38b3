/*
 * `vantrel-capture record`: connects to a running profiler as its viewer and
 * writes what it streams to a .rbin file in the format of the profiler's own
 * log: "VTLBLOGF", then every "SSMP", "LOGM", "SMPL" and "PSNP" message
 * without its frame header. Asks ("GSMP") for the name of every hash it has
 * not been told, so that a recording started late still names everything.
 * Ctrl-C, SIGTERM or the time limit end it with a complete file; a profiler
 * that cannot be reached or that drops the connection is reported, keeping
 * what arrived. Main thread; installs handlers for SIGINT and SIGTERM.
 */
#ifndef VANTREL_TOOLS_CAPTURE_RECORD_H
#define VANTREL_TOOLS_CAPTURE_RECORD_H

#include "tools/capture/capture_status.h"

struct RecordOptions {
    const char* host;
    const char* port;
    double seconds; /* 0: until Ctrl-C */
    const char* output;
    const char* token; /* the access token the profiler asks for, or null: then VANTREL_TOKEN's */
};

/* The sub-command. Returns the exit status. */
CaptureStatus Record_Run(const RecordOptions& options);

#endif
