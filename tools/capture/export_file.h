/*
 * `vantrel-capture export --format chrome|speedscope|pprof IN.rbin OUT`:
 * opens the recording and the output, runs the chosen exporter, and leaves
 * no half-written output behind. Main thread.
 */
#ifndef VANTREL_TOOLS_CAPTURE_EXPORT_FILE_H
#define VANTREL_TOOLS_CAPTURE_EXPORT_FILE_H

#include "tools/capture/capture_status.h"

enum ExportFormat {
    EXPORT_CHROME = 0, /* trace-event JSON: export_chrome.h */
    EXPORT_SPEEDSCOPE, /* speedscope's file format: export_speedscope.h */
    EXPORT_PPROF,      /* gzipped profile.proto: export_pprof.h */
};

/* The format named `name` ("chrome", "speedscope", "pprof"); false for any other. */
bool ExportFormat_Parse(const char* name, ExportFormat* format);

/* The sub-command: opens, exports, reports. Returns the exit status. */
CaptureStatus Export_ToFile(const char* input_path, const char* output_path, ExportFormat format);

#endif
