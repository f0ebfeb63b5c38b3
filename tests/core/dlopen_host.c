/*
 * A host that loads the profiler at run time, as plugins, language bindings
 * and test runners do: three times in one process it opens the library with
 * dlopen, creates an instance, samples on the main thread and on a thread
 * that lives across all three cycles, waits until the worker has published
 * the trees, destroys the instance and closes the library. After every cycle
 * the library must be unloaded and no thread, descriptor or mapping of it
 * may be left. Usage: dlopen_host LIBRARY. Exits non-zero with a message on
 * the first failure.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "vantrel/core/vantrel.h"

#define CYCLES           3
#define PAIRS_PER_THREAD 100

typedef vtlSettings* (*SettingsFn)(void);
typedef vtlError (*CreateFn)(Vantrel**);
typedef void (*DestroyFn)(Vantrel*);
typedef void (*BeginFn)(const char*, uint32_t, uint32_t*);
typedef void (*EndFn)(void);
typedef void (*SetThreadNameFn)(const char*);

struct Library {
    void* handle;
    SettingsFn settings;
    CreateFn create;
    DestroyFn destroy;
    BeginFn begin;
    EndFn end;
    SetThreadNameFn set_thread_name;
};

static struct Library g_library;
static sem_t g_go, g_done;
static int g_stop;
static int g_trees; /* trees the worker has shown the handler; atomic */

static void Fail(const char* what)
{
    fprintf(stderr, "dlopen_host: %s\n", what);
    exit(1);
}

static void* Symbol(const char* name)
{
    void* symbol = dlsym(g_library.handle, name);
    if (symbol == NULL) {
        fprintf(stderr, "dlopen_host: no symbol %s: %s\n", name, dlerror());
        exit(1);
    }
    return symbol;
}

/* Open A, open B, close, close: one published tree per outer pair. */
static void SamplePairs(void)
{
    uint32_t hash_outer = 0, hash_inner = 0;
    for (int i = 0; i < PAIRS_PER_THREAD; i++) {
        g_library.begin("HostOuter", VTL_SAMPLE_FLAG_NONE, &hash_outer);
        g_library.begin("HostInner", VTL_SAMPLE_FLAG_NONE, &hash_inner);
        g_library.end();
        g_library.end();
    }
}

/* Lives across every cycle, so its thread-local state sees the library come
   and go underneath it. */
static void* LongLivedThread(void* argument)
{
    (void)argument;
    for (;;) {
        sem_wait(&g_go);
        if (__atomic_load_n(&g_stop, __ATOMIC_ACQUIRE))
            return NULL;
        g_library.set_thread_name("long-lived");
        SamplePairs();
        sem_post(&g_done);
    }
}

static void CountTree(void* context, vtlSampleTreeMessage* tree)
{
    (void)context;
    (void)tree;
    __atomic_add_fetch(&g_trees, 1, __ATOMIC_RELEASE);
}

static uint16_t FreeLoopbackPort(void)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || bind(fd, (struct sockaddr*)&address, sizeof(address)) != 0 ||
        getsockname(fd, (struct sockaddr*)&address, &length) != 0)
        Fail("no free loopback port");
    close(fd);
    return ntohs(address.sin_port);
}

static int CountEntries(const char* directory)
{
    DIR* dir = opendir(directory);
    if (dir == NULL)
        Fail("cannot list a /proc directory");
    int count = 0;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL)
        if (entry->d_name[0] != '.')
            count++;
    closedir(dir);
    return count;
}

/* Mappings whose name contains text. */
static int CountMappings(const char* text)
{
    FILE* maps = fopen("/proc/self/maps", "r");
    if (maps == NULL)
        Fail("cannot read /proc/self/maps");
    char line[4096];
    int count = 0;
    while (fgets(line, sizeof(line), maps) != NULL)
        if (strstr(line, text) != NULL)
            count++;
    fclose(maps);
    return count;
}

static double Seconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

static void RunCycle(const char* path, int cycle)
{
    g_library.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (g_library.handle == NULL) {
        fprintf(stderr, "dlopen_host: cycle %d: dlopen failed: %s\n", cycle, dlerror());
        exit(1);
    }
    g_library.settings = (SettingsFn)Symbol("_vtl_Settings");
    g_library.create = (CreateFn)Symbol("_vtl_CreateGlobalInstance");
    g_library.destroy = (DestroyFn)Symbol("_vtl_DestroyGlobalInstance");
    g_library.begin = (BeginFn)Symbol("_vtl_BeginCPUSample");
    g_library.end = (EndFn)Symbol("_vtl_EndCPUSample");
    g_library.set_thread_name = (SetThreadNameFn)Symbol("_vtl_SetCurrentThreadName");

    vtlSettings* settings = g_library.settings();
    settings->port = FreeLoopbackPort();
    settings->localhost_only = VTL_TRUE;
    settings->update_sleep_ms = 1;
    settings->sample_tree_handler = CountTree;
    __atomic_store_n(&g_trees, 0, __ATOMIC_RELAXED);

    Vantrel* instance = NULL;
    if (g_library.create(&instance) != VTL_ERROR_NONE)
        Fail("the instance could not be created");
    sem_post(&g_go);
    SamplePairs();
    sem_wait(&g_done);

    // Every outer pair of both threads is one tree; the worker publishes them
    // shortly. Its own trees may come on top.
    double deadline = Seconds() + 30.0;
    while (__atomic_load_n(&g_trees, __ATOMIC_ACQUIRE) < 2 * PAIRS_PER_THREAD) {
        if (Seconds() > deadline) {
            fprintf(stderr, "dlopen_host: cycle %d: only %d of %d trees published within 30 s\n", cycle,
                    __atomic_load_n(&g_trees, __ATOMIC_ACQUIRE), 2 * PAIRS_PER_THREAD);
            exit(1);
        }
        usleep(1000);
    }
    g_library.destroy(instance);

    if (dlclose(g_library.handle) != 0) {
        fprintf(stderr, "dlopen_host: cycle %d: dlclose failed: %s\n", cycle, dlerror());
        exit(1);
    }
    memset(&g_library, 0, sizeof(g_library));
    void* still_loaded = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (still_loaded != NULL) {
        fprintf(stderr, "dlopen_host: cycle %d: the library stayed loaded after dlclose\n", cycle);
        exit(1);
    }
}

int main(int argc, char** argv)
{
    if (argc != 2)
        Fail("usage: dlopen_host LIBRARY");
    const char* path = argv[1];
    const char* file_name = strrchr(path, '/') != NULL ? strrchr(path, '/') + 1 : path;

    sem_init(&g_go, 0, 0);
    sem_init(&g_done, 0, 0);
    pthread_t long_lived;
    if (pthread_create(&long_lived, NULL, LongLivedThread, NULL) != 0)
        Fail("cannot start a thread");

    int threads = CountEntries("/proc/self/task");
    int descriptors = CountEntries("/proc/self/fd");
    for (int cycle = 1; cycle <= CYCLES; cycle++) {
        RunCycle(path, cycle);
        // A joined thread may still be listed for a moment while the kernel
        // (or an emulator) finishes its exit.
        int threads_now = CountEntries("/proc/self/task");
        for (double deadline = Seconds() + 5.0; threads_now != threads && Seconds() < deadline;) {
            usleep(1000);
            threads_now = CountEntries("/proc/self/task");
        }
        int descriptors_now = CountEntries("/proc/self/fd");
        int library_mappings = CountMappings(file_name);
        int queue_mappings = CountMappings("vantrel-queue");
        printf("cycle %d: %d threads (%d before), %d descriptors (%d before), %d library and %d queue mappings\n",
               cycle, threads_now, threads, descriptors_now, descriptors, library_mappings, queue_mappings);
        if (threads_now != threads)
            Fail("a thread was left behind");
        if (descriptors_now != descriptors)
            Fail("a descriptor was left behind");
        if (library_mappings != 0 || queue_mappings != 0)
            Fail("a mapping was left behind");
    }

    __atomic_store_n(&g_stop, 1, __ATOMIC_RELEASE);
    sem_post(&g_go);
    pthread_join(long_lived, NULL);
    printf("%d cycles of dlopen, create, sample, destroy, dlclose: nothing left behind\n", CYCLES);
    return 0;
}
