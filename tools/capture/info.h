/*
 * `vantrel-capture info`: a summary of a recording on stdout: its threads,
 * the time span its samples cover, the count of each message kind, the 20
 * names with the most self time on each thread (calls, total, self, max),
 * the last value of every property as a tree, and a note when the file is cut short.
 * One streaming pass; memory grows with distinct names, threads and
 * properties only. Main thread.
 */
#ifndef VANTREL_TOOLS_CAPTURE_INFO_H
#define VANTREL_TOOLS_CAPTURE_INFO_H

#include "tools/capture/capture_status.h"

#define INFO_TOP_NAMES 20

/* The sub-command. Returns the exit status. */
CaptureStatus Info_Print(const char* input_path);

#endif
