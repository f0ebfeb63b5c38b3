/*
 * The application side of the end-to-end viewer tests: a small C program
 * linking the shipped libvantrel.so. It creates the instance on a loopback
 * port it binds without a race (support/ports.h), prints "READY <port>",
 * then obeys one command per line on standard input:
 *   log TEXT   queue TEXT with _vtl_LogText
 *   spam N     queue N log lines of 1000 characters each
 *   fds        print "FDS <number of open descriptors>"
 *   trees N    start a thread closing N sample trees a second, until quit
 *   count      print "TREES <closed> <handled>": trees the producer closed,
 *              and trees of it the worker handled (the sample-tree handler)
 *   restart    destroy the instance and create it again on the same port at
 *              once: "READY <port>" again, or "FAILED <reason>"
 *   quit       destroy the instance, print "DESTROYED <milliseconds>", then
 *              "BYE", and exit
 * Console input from the viewer is printed as "CONSOLE <text>". End of input
 * counts as quit. Optional argument: a log directory.
 */
#include <dirent.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "support/ports.h"
#include "vantrel/core/vantrel.h"

static int CountOpenDescriptors(void)
{
    DIR* directory = opendir("/proc/self/fd");
    struct dirent* entry;
    int count = 0;
    if (directory == NULL)
        return -1;
    while ((entry = readdir(directory)) != NULL)
        count += entry->d_name[0] != '.';
    closedir(directory);
    return count - 1; /* the directory's own descriptor */
}

static void OnConsoleInput(const char* text, void* context)
{
    (void)context;
    printf("CONSOLE %s\n", text);
    fflush(stdout);
}

static atomic_uint trees_closed;
static atomic_uint trees_handled;
static atomic_int producing;
static unsigned trees_per_second;

static double NowSeconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static void OnSampleTree(void* context, vtlSampleTreeMessage* tree)
{
    const char* name = _vtl_SampleTreeGetThreadName(tree);
    (void)context;
    if (name != NULL && strcmp(name, "Producer") == 0)
        atomic_fetch_add(&trees_handled, 1);
}

/* Closes trees_per_second small trees a second, in bursts every millisecond. */
static void* Produce(void* argument)
{
    static uint32_t frame_hash, work_hash;
    double start = NowSeconds();
    (void)argument;
    _vtl_SetCurrentThreadName("Producer");
    while (atomic_load(&producing)) {
        unsigned due = (unsigned)((NowSeconds() - start) * trees_per_second);
        while (atomic_load(&trees_closed) < due) {
            _vtl_BeginCPUSample("Frame", 0, &frame_hash);
            _vtl_BeginCPUSample("Work", 0, &work_hash);
            _vtl_EndCPUSample();
            _vtl_EndCPUSample();
            atomic_fetch_add(&trees_closed, 1);
        }
        usleep(1000);
    }
    return NULL;
}

/* The first creation picks its port; a restart keeps the one it has. */
static int Create(Vantrel** vantrel, int pick_port)
{
    if ((pick_port ? TestPort_CreateInstance(vantrel) : _vtl_CreateGlobalInstance(vantrel)) != VTL_ERROR_NONE) {
        printf("FAILED %s\n", vtl_GetLastErrorMessage());
        fflush(stdout);
        return 0;
    }
    printf("READY %u\n", (unsigned)_vtl_Settings()->port);
    fflush(stdout);
    return 1;
}

int main(int argc, char** argv)
{
    Vantrel* vantrel = NULL;
    vtlSettings* settings = _vtl_Settings();
    char line[4096];
    pthread_t producer;
    double destroy_start;

    settings->localhost_only = VTL_TRUE;
    settings->console_input_handler = OnConsoleInput;
    settings->sample_tree_handler = OnSampleTree;
    if (argc > 1)
        settings->log_directory = argv[1];
    if (!Create(&vantrel, 1))
        return 1;

    while (fgets(line, sizeof(line), stdin) != NULL) {
        line[strcspn(line, "\n")] = 0;
        if (strncmp(line, "log ", 4) == 0) {
            _vtl_LogText(line + 4);
        } else if (strncmp(line, "spam ", 5) == 0) {
            char text[1001];
            int count = atoi(line + 5);
            memset(text, 'S', 1000);
            text[1000] = 0;
            for (int i = 0; i < count; i++)
                _vtl_LogText(text);
        } else if (strcmp(line, "fds") == 0) {
            printf("FDS %d\n", CountOpenDescriptors());
            fflush(stdout);
        } else if (strncmp(line, "trees ", 6) == 0 && !atomic_load(&producing)) {
            trees_per_second = (unsigned)atoi(line + 6);
            atomic_store(&producing, 1);
            pthread_create(&producer, NULL, Produce, NULL);
        } else if (strcmp(line, "count") == 0) {
            printf("TREES %u %u\n", atomic_load(&trees_closed), atomic_load(&trees_handled));
            fflush(stdout);
        } else if (strcmp(line, "restart") == 0) {
            _vtl_DestroyGlobalInstance(vantrel);
            if (!Create(&vantrel, 0))
                return 1;
        } else if (strcmp(line, "quit") == 0) {
            break;
        }
    }
    /* The application stops producing before it destroys the instance. */
    if (atomic_exchange(&producing, 0))
        pthread_join(producer, NULL);
    destroy_start = NowSeconds();
    _vtl_DestroyGlobalInstance(vantrel);
    printf("DESTROYED %.0f\n", (NowSeconds() - destroy_start) * 1000.0);
    printf("BYE\n");
    fflush(stdout);
    return 0;
}
