/* The demo's live properties: frame time, counters, a flag and a per-frame
   counter, published to the viewer (and the log file) once per frame. */
#ifndef EXAMPLES_DEMO_PROPERTIES_H
#define EXAMPLES_DEMO_PROPERTIES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Call once per frame from the frame loop, with the frame's duration in
   milliseconds: updates the values, snapshots every property for the viewer
   and closes the property frame. Does nothing without a profiler instance. */
void DemoProperties_Frame(double frame_ms);

#ifdef __cplusplus
}
#endif

#endif
