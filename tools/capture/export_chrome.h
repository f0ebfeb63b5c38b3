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

#include <stdint.h>
#include <stdio.h>

#include "tools/capture/capture_status.h"
#include "tools/capture/rbin_reader.h"
#include "tools/capture/recording_scan.h"

struct ChromeExportResult {
    CaptureStatus status; /* of reading the recording, or CAPTURE_UNWRITABLE_OUTPUT */
    ScanCounts counts;
    uint64_t events; /* trace events written */
};

/* Exports an opened recording to `out`; the caller reports problems and closes both files. */
ChromeExportResult Export_ChromeStream(RbinReader* reader, FILE* out);

#endif
