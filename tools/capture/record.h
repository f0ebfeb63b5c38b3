/*
 * `vantrel-capture record`: connects to a running profiler as its viewer and
 * writes what it streams to a .rbin file in the format of the profiler's own
 * log: "VTLBLOGF", then every "SSMP", "LOGM", "SMPL" and "PSNP" message
 * without its frame header. Asks ("GSMP") for the name of every hash it has
 * not been told, so that a recording started late still names everything.
 * Ctrl-C, SIGTERM or the time limit end it with a complete file; a profiler
 * that cannot be reached or that drops the connection is reported, keeping
 * what arrived, and one that ends its stream (a close frame with status
 * 1000: the program destroyed its instance) ends the recording normally.
 * Given a program, it starts it with VANTREL_PORT set to a free port and
 * VANTREL_WAIT_FOR_VIEWER, so that the recording holds the program's first
 * tree, records until the program's end and exits with its status. Main
 * thread; installs handlers for SIGINT and SIGTERM.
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
    char** program;    /* PROGRAM and its arguments, ending with null, to start and record; or null */
};

/* How long a started program waits at creation for the recorder to connect. */
#define RECORD_WAIT_FOR_VIEWER_SECONDS 30

/* The sub-command. Returns the exit status. */
CaptureStatus Record_Run(const RecordOptions& options);

#endif
