/*
 * `vantrel-capture export --format pprof`: the recording as a gzipped
 * profile.proto, the format of pprof and of continuous-profiling services
 * (speedscope reads it too). Each sample is one call path of one thread
 * (the top-level sample's name down to the sample's own, leaf first as the
 * format wants, with a "thread" label), summed over every tree of the
 * thread: calls, total time and self time, in nanoseconds. Self time is the
 * default value, so that tools which add a path's values into its callers
 * show each name's total as the tree had it. Paths deeper than a few dozen
 * levels share their upper levels through locations of inlined lines, so
 * that the file grows with depth times its logarithm, not its square. Memory
 * grows with the number of distinct call paths. The protobuf encoding and the
 * gzip framing (stored blocks, no compression) are written here. Main thread.
 */
#ifndef VANTREL_TOOLS_CAPTURE_EXPORT_PPROF_H
#define VANTREL_TOOLS_CAPTURE_EXPORT_PPROF_H

#include <stdio.h>

#include <string>

#include "tools/capture/capture_status.h"
#include "tools/capture/rbin_reader.h"
#include "tools/capture/recording_scan.h"

/* An Exporter (export_file.h); profiles carry no title. */
CaptureStatus Export_PprofStream(const char* title, RbinReader* reader, FILE* out, ScanCounts* counts);

/* `data` in the gzip format, in stored deflate blocks. */
std::string Gzip_Store(const std::string& data);

#endif
