/*
 * `vantrel-capture export --format speedscope`: speedscope's own file
 * format. One evented profile per thread (per lane, for threads that share
 * a name: thread_lanes.h), a main thread first and the profiler's own
 * worker thread last; one frame per sample name, shared by every profile, so
 * a name is one function however often and however merged it ran. Each
 * tree's samples open and close in exact nesting order at the places
 * sample_layout.h gives them (merged samples as totals). Holds the events
 * of the whole recording in memory (16 bytes each) before writing, since
 * each profile's events are written together. Main thread.
 */
#ifndef VANTREL_TOOLS_CAPTURE_EXPORT_SPEEDSCOPE_H
#define VANTREL_TOOLS_CAPTURE_EXPORT_SPEEDSCOPE_H

#include <stdio.h>

#include "tools/capture/capture_status.h"
#include "tools/capture/rbin_reader.h"
#include "tools/capture/recording_scan.h"

/* An Exporter (export_file.h); speedscope shows the title's last path component. */
CaptureStatus Export_SpeedscopeStream(const char* title, RbinReader* reader, FILE* out, ScanCounts* counts);

#endif
