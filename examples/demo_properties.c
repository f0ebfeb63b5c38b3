/* The demo's properties, defined with the public property macros. Called on
   the demo's frame-loop thread only. */
#define _POSIX_C_SOURCE 199309L
#include "demo_properties.h"

#include <time.h>

#include "vantrel/core/vantrel.h"

/* A frame slower than this counts as slow (60 frames per second). */
#define DEMO_FRAME_BUDGET_MS 16.7

VTL_DEFINE_PROPERTY_GROUP(demo_group, "Demo", NULL, "Live values of the demo's frame loop");
VTL_DEFINE_PROPERTY_F64(demo_frame_ms, "Frame time (ms)", 0.0, 0, &demo_group, "Duration of the last frame");
VTL_DEFINE_PROPERTY_F32(demo_fps, "Frames per second", 0.0f, 0, &demo_group, "Smoothed frame rate");
VTL_DEFINE_PROPERTY_BOOL(demo_slow_frame, "Slow frame", 0, 0, &demo_group, "The last frame took longer than 16.7 ms");
VTL_DEFINE_PROPERTY_U32(demo_draws, "Draws this frame", 0, VTL_PROPERTY_FLAG_FRAME_RESET, &demo_group,
                        "Simulated draw calls, counted one by one; back to 0 at every frame");
VTL_DEFINE_PROPERTY_GROUP(demo_counters, "Counters", &demo_group, "Totals since start");
VTL_DEFINE_PROPERTY_U64(demo_frame_count, "Frames", 0, 0, &demo_counters, "Frames run since start");
VTL_DEFINE_PROPERTY_U32(demo_slow_frames, "Slow frames", 0, 0, &demo_counters, "Frames slower than 16.7 ms");
VTL_DEFINE_PROPERTY_S32(demo_budget_ms, "Budget left (ms)", 0, 0, &demo_counters,
                        "Whole milliseconds left of the 16.7 ms budget; negative when over");

static double demo_smoothed_fps = 0.0;
static double demo_last_frame_start_ms = 0.0;
static unsigned demo_frames = 0;

static double NowMilliseconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec * 1000.0 + (double)now.tv_nsec / 1e6;
}

void DemoProperties_Frame(double frame_ms)
{
    int slow = frame_ms > DEMO_FRAME_BUDGET_MS;
    unsigned draws = 10 + demo_frames % 20;
    unsigned i;

    /* The rate comes from the time between two frames, sleep included, not from the work alone. */
    double now_ms = NowMilliseconds();
    if (demo_last_frame_start_ms != 0.0 && now_ms > demo_last_frame_start_ms) {
        double fps = 1000.0 / (now_ms - demo_last_frame_start_ms);
        demo_smoothed_fps = demo_smoothed_fps == 0.0 ? fps : demo_smoothed_fps * 0.9 + fps * 0.1;
    }
    demo_last_frame_start_ms = now_ms;
    demo_frames++;

    VTL_PROPERTY_SET_F64(demo_frame_ms, frame_ms);
    VTL_PROPERTY_SET_F32(demo_fps, demo_smoothed_fps);
    VTL_PROPERTY_SET_BOOL(demo_slow_frame, slow);
    for (i = 0; i < draws; i++)
        VTL_PROPERTY_ADD_U32(demo_draws, 1);
    VTL_PROPERTY_ADD_U64(demo_frame_count, 1);
    VTL_PROPERTY_ADD_U32(demo_slow_frames, slow ? 1 : 0);
    VTL_PROPERTY_SET_S32(demo_budget_ms, (int)(DEMO_FRAME_BUDGET_MS - frame_ms));

    /* Publish this frame's values, then close the frame: "Draws this frame" returns to 0. */
    _vtl_PropertySnapshotAll();
    _vtl_PropertyFrameResetAll();
}
