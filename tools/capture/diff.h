/*
 * `vantrel-capture diff BASE.rbin NEW.rbin [--threshold PCT]`: compares two
 * recordings of the same program per thread and sample name: the mean and
 * the 99th percentile of one sample in each, and how much each changed. A
 * name got slower when its mean and its median both grew by more than the
 * threshold (percent, default DIFF_DEFAULT_THRESHOLD) and its mean by more
 * than a microsecond, the resolution of the times, with at least
 * DIFF_MIN_SAMPLES samples in both. The median keeps one preempted sample
 * from making a name slow, and the floors keep names of a few microseconds
 * or a few samples from tripping on the clock's resolution. The profiler's
 * own worker thread is listed but never judged: it measures the profiler.
 * The exit status is 1 when a name got slower, which is the check a build
 * runs on each commit's recording. Main thread.
 */
#ifndef VANTREL_TOOLS_CAPTURE_DIFF_H
#define VANTREL_TOOLS_CAPTURE_DIFF_H

#include "tools/capture/capture_status.h"

/* Reruns of the demo and of the hot-child test program on this shared machine moved no program name's mean by
   more than 0.3 %, and the profiler's own names by up to 16 %; code whose time depends on a shared processor moves
   more. 35 % leaves room for that and still flags a slowdown of a third or more. */
#define DIFF_DEFAULT_THRESHOLD 35.0
#define DIFF_MIN_SAMPLES       5

/* The sub-command: 0 when nothing got slower, 1 when something did, or the problem reading a recording. */
CaptureStatus Diff_Run(const char* base_path, const char* new_path, double threshold_percent);

#endif
