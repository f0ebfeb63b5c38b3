/*
 * `vantrel-capture export --format chrome`: turns a recording into Chrome
 * trace-event JSON (the format of chrome://tracing, the Perfetto UI and
 * speedscope). Each sample becomes a complete event ("X") on its thread's
 * tid, thread names become metadata events, numeric properties counter
 * events ("C") when their value changes, and log lines global instant events
 * ("i") at the time the stream had reached when they were sent.
 *
 * Streams in two passes (names first, since a recorder that joined late
 * receives some names after their first use, then events): memory is bounded
 * by one message and the number of distinct names, threads and properties.
 * Main thread.
 */
#ifndef VANTREL_TOOLS_CAPTURE_EXPORT_CHROME_H
#define VANTREL_TOOLS_CAPTURE_EXPORT_CHROME_H

#include <stdio.h>

#include "tools/capture/capture_status.h"
#include "tools/capture/rbin_reader.h"
#include "tools/capture/recording_scan.h"

/* An Exporter (export_file.h); trace-event files carry no title. */
CaptureStatus Export_ChromeStream(const char* title, RbinReader* reader, FILE* out, ScanCounts* counts);

#endif
