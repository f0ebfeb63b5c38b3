/*
 * `vantrel-capture export --format chrome|speedscope|pprof IN.rbin OUT`:
 * opens the recording and the output, runs the chosen exporter, and leaves
 * no half-written output behind. Main thread.
 */
#ifndef VANTREL_TOOLS_CAPTURE_EXPORT_FILE_H
#define VANTREL_TOOLS_CAPTURE_EXPORT_FILE_H

#include <stdio.h>

#include "tools/capture/capture_status.h"
#include "tools/capture/rbin_reader.h"
#include "tools/capture/recording_scan.h"

/* Writes an opened recording to `out` in one format (`title` names it where the format has a place for that);
   the status of reading it, or CAPTURE_UNWRITABLE_OUTPUT. The caller reports the problems `counts` holds and
   closes both files. */
typedef CaptureStatus (*Exporter)(const char* title, RbinReader* reader, FILE* out, ScanCounts* counts);

/* The exporter of the format named `name`: "chrome" (trace-event JSON, export_chrome.h), "speedscope"
   (speedscope's own format, export_speedscope.h) or "pprof" (gzipped profile.proto, export_pprof.h); null for
   any other. */
Exporter Exporter_Find(const char* name);

/* The sub-command: opens, exports, reports. Returns the exit status. */
CaptureStatus Export_ToFile(const char* input_path, const char* output_path, Exporter exporter);

#endif
