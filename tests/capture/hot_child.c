/*
 * A program whose hot merged child takes over 90% of its parent, for the
 * tests of what the viewer and the exports show: each Frame traces 10 rays
 * (Trace, merged), each of which makes 20 WorldHit calls (merged) and one
 * Shade (merged), then Present. WorldHit takes 95% of a frame and 97.5% of
 * Trace. Every piece of work waits for the clock rather than counting
 * instructions, so a rerun on a busy machine times the same, and
 * --slowdown F makes each WorldHit F times as long (a planted regression).
 * It records to a log file in --log-dir and serves a viewer on --port while
 * it runs, then exits.
 *
 *   capture_hot_child --log-dir DIR --port P [--frames N] [--slowdown F] [--linger MS]
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "vantrel/core/vantrel.h"

static double NowUs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec * 1e6 + (double)now.tv_nsec / 1e3;
}

/* Busy for `us` microseconds of the clock. */
static void Work(double us)
{
    double end = NowUs() + us;
    while (NowUs() < end) {
    }
}

int main(int argc, char** argv)
{
    const char* log_dir = NULL;
    int port = 0;
    int frames = 200;
    double slowdown = 1;
    int linger_ms = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--log-dir") == 0)
            log_dir = argv[i + 1];
        else if (strcmp(argv[i], "--port") == 0)
            port = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--frames") == 0)
            frames = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--slowdown") == 0)
            slowdown = atof(argv[i + 1]);
        else if (strcmp(argv[i], "--linger") == 0)
            linger_ms = atoi(argv[i + 1]);
    }
    if (!log_dir || port <= 0 || port > 65535 || frames <= 0 || !(slowdown > 0)) {
        fprintf(stderr, "usage: %s --log-dir DIR --port P [--frames N] [--slowdown F] [--linger MS]\n", argv[0]);
        return 2;
    }
    vtlSettings* settings = _vtl_Settings();
    settings->port = (uint16_t)port;
    settings->localhost_only = VTL_TRUE;
    settings->log_directory = log_dir;
    Vantrel* vantrel = NULL;
    vtlError error = _vtl_CreateGlobalInstance(&vantrel);
    if (error != VTL_ERROR_NONE) {
        fprintf(stderr, "hot child: cannot create the profiler (error %d): %s\n", (int)error,
                vtl_GetLastErrorMessage());
        return 1;
    }
    printf("hot child: listens on port %d\n", port);
    fflush(stdout);
    _vtl_SetCurrentThreadName("Main");
    for (int frame = 0; frame < frames; frame++) {
        VTL_BEGIN_CPU_SAMPLE(Frame, VTL_SAMPLE_FLAG_NONE);
        for (int ray = 0; ray < 10; ray++) {
            VTL_BEGIN_CPU_SAMPLE(Trace, VTL_SAMPLE_FLAG_MERGE_REPEATS);
            for (int hit = 0; hit < 20; hit++) {
                VTL_BEGIN_CPU_SAMPLE(WorldHit, VTL_SAMPLE_FLAG_MERGE_REPEATS);
                Work(20 * slowdown);
                VTL_END_CPU_SAMPLE();
            }
            VTL_BEGIN_CPU_SAMPLE(Shade, VTL_SAMPLE_FLAG_MERGE_REPEATS);
            Work(10);
            VTL_END_CPU_SAMPLE();
            VTL_END_CPU_SAMPLE();
        }
        VTL_BEGIN_CPU_SAMPLE(Present, VTL_SAMPLE_FLAG_NONE);
        Work(100);
        VTL_END_CPU_SAMPLE();
        VTL_END_CPU_SAMPLE();
    }
    Work(linger_ms * 1000.0);
    _vtl_DestroyGlobalInstance(vantrel);
    return 0;
}
