/*
 * The program that `record -- PROGRAM` starts and records: on a free
 * loopback port, with VANTREL_PORT and VANTREL_WAIT_FOR_VIEWER set so that
 * its profiler waits for the recorder; then whether and how it ended. The
 * system calls of starting and reaping it are here, so that the recorder has
 * none; Windows starts nothing (start the program, then record it). Main
 * thread.
 */
#ifndef VANTREL_TOOLS_CAPTURE_STARTED_PROGRAM_H
#define VANTREL_TOOLS_CAPTURE_STARTED_PROGRAM_H

#include "tools/capture/capture_status.h"

struct StartedProgram {
    long pid;
    bool ended;
    int status;    /* the system's wait status, once ended */
    char port[16]; /* where its profiler serves the recorder */
};

/* Starts `argv` (PROGRAM and its arguments, ending with null), its profiler told to wait up to `wait_seconds` for
   a viewer. CAPTURE_OK, or the error line said and CAPTURE_FAILED (CAPTURE_USAGE where nothing can be started). */
CaptureStatus StartedProgram_Start(StartedProgram* program, char** argv, int wait_seconds);

/* Whether it has ended; with `wait`, once it has. */
bool StartedProgram_Ended(StartedProgram* program, bool wait);

/* Asks it to end (SIGTERM). */
void StartedProgram_Stop(StartedProgram* program);

/* How it ended, as a shell gives it: its exit status, or 128 + N for a program ended by signal N. */
int StartedProgram_ExitStatus(const StartedProgram& program);

#endif
