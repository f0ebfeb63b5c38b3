/*
 * What the operating system provides to the profiler: a tick counter and its
 * ratio to nanoseconds, a millisecond clock for time-outs, mirrored memory
 * for the message queue, threads, thread-local-storage keys, mutexes, thread
 * names, sleeping and waking, the viewer's sockets and the log file's creation, writes,
 * disk-space reservation and size limit. It includes no header of the library.
 *
 * One implementation file per platform (platform_linux.cpp,
 * platform_macos.cpp, platform_windows.cpp; platform_posix.cpp holds what
 * the first two share), and the per-processor tick reads and write prefetch
 * below; the few types that differ between systems are chosen here too. Feature code calls only
 * these functions and never tests the platform or the processor itself.
 * Everything here is safe to call from any thread; vtlPlatform_Ticks is on
 * the begin/end sample path and must stay a handful of instructions.
 */
#ifndef VANTREL_PLATFORM_PLATFORM_H
#define VANTREL_PLATFORM_PLATFORM_H

#if !defined(_WIN32)
#include <pthread.h>
#endif
#include <stdint.h>
#include <stdio.h>

#include <stddef.h>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

/* ---- Time ---- */

/* The ratio of the tick counter: ticks x numerator / denominator = nanoseconds. */
struct vtlTickRatio {
    uint32_t numerator;
    uint32_t denominator;
};
vtlTickRatio vtlPlatform_TickRatio();

#if defined(__x86_64__)
/* The invariant time-stamp counter: one instruction, no system call, and
   constant-rate across cores on every processor the library supports
   (vtlPlatform_TickRatio falls back to the monotonic clock otherwise). */
extern bool g_ticksUseTsc;
uint64_t vtlPlatform_MonotonicNanoseconds();
inline __attribute__((always_inline)) uint64_t vtlPlatform_Ticks()
{
    if (__builtin_expect(__atomic_load_n(&g_ticksUseTsc, __ATOMIC_RELAXED), 1))
        return __rdtsc();
    return vtlPlatform_MonotonicNanoseconds();
}
#elif defined(__aarch64__)
/* The generic timer's virtual counter, readable at user level on Linux and
   macOS, at the constant rate CNTFRQ_EL0 gives. The counter may be read ahead of
   earlier instructions; the isb first makes the reading come after them, so
   a sample's end is never stamped before the code it closes has run. */
inline __attribute__((always_inline)) uint64_t vtlPlatform_Ticks()
{
    uint64_t ticks;
    __asm__ __volatile__("isb\n\tmrs %0, cntvct_el0" : "=r"(ticks) : : "memory");
    return ticks;
}
#else
uint64_t vtlPlatform_Ticks();
#endif

/* ---- Caches ---- */

/* Asks for the cache line at address, to be written soon, without waiting
   for it: a line another core has read since this one last wrote it is then
   taken from that core ahead of the store, which otherwise waits for it. */
inline __attribute__((always_inline)) void vtlPlatform_PrefetchForWrite(const void* address)
{
#if defined(__x86_64__)
    // prefetchw, which processors without it (Intel's before Broadwell) run
    // as a no-op; the compiler emits it only for processors chosen at build
    // time, hence the instruction itself.
    __asm__("prefetchw %0" : : "m"(*(const char*)address));
#else
    __builtin_prefetch(address, 1, 3);
#endif
}

/* A 32-bit millisecond count that advances with wall time; compare two readings
   by unsigned difference. */
uint32_t vtlPlatform_Milliseconds();

/* Sleeps while *word holds expected, until another thread calls
   vtlPlatform_WakeWord on it or microseconds pass; it may return early. */
void vtlPlatform_WaitOnWord(uint32_t* word, uint32_t expected, uint32_t microseconds);
/* Wakes the threads waiting on word. */
void vtlPlatform_WakeWord(uint32_t* word);

/* ---- Pages ---- */

/* size bytes of fresh pages from the system, readable and writable, or
   null; they take memory only as they are touched, and FreePages gives
   them back to the system whole, which a heap may not do. */
void* vtlPlatform_AllocPages(uint32_t size);
void vtlPlatform_FreePages(void* pages, uint32_t size);

/* ---- Mirrored memory ---- */

enum vtlMirrorResult {
    VTL_MIRROR_MAPPED,      /* *ptr holds 2 x size bytes: two views of the same size bytes */
    VTL_MIRROR_RANGE_TAKEN, /* the range for the second view was taken meanwhile; try again */
    VTL_MIRROR_FAILED,      /* give up */
};

/* One attempt to map size bytes (a multiple of the page size) twice, the second
   view at exactly *ptr + size. Nothing stays mapped unless the result is
   VTL_MIRROR_MAPPED. Fresh memory reads zero: the caller does not clear it. */
vtlMirrorResult vtlPlatform_MirrorMap(uint32_t size, uint8_t** ptr);
/* Why the last VTL_MIRROR_FAILED came about, in words for the application;
   never null. Mapping happens only while an instance is created. */
const char* vtlPlatform_MirrorMapFailure(void);
void vtlPlatform_MirrorUnmap(uint8_t* ptr, uint32_t size);

/* ---- Threads ---- */

#if defined(_WIN32)
/* The handle is for the join; comparisons use the id, since a thread has no
   handle of its own that compares equal to the one its creator holds. */
struct vtlThreadHandle {
    void* handle;
    uint32_t id;
};
#else
typedef pthread_t vtlThreadHandle;
#endif
typedef void* (*vtlThreadEntry)(void* argument);

bool vtlPlatform_ThreadCreate(vtlThreadHandle* handle, vtlThreadEntry entry, void* argument);
void vtlPlatform_ThreadJoin(vtlThreadHandle handle);
vtlThreadHandle vtlPlatform_ThreadSelf();
bool vtlPlatform_ThreadEqual(vtlThreadHandle a, vtlThreadHandle b);

/* The calling thread's name as the OS reports it, NUL-terminated in size bytes.
   Returns false when the OS has none to give. */
bool vtlPlatform_GetThreadName(char* name, uint32_t size);
/* Names the calling thread for debuggers and tools; the OS may shorten it. */
void vtlPlatform_SetThreadName(const char* name);

/* ---- Processes ---- */

/* The calling process's id. */
uint32_t vtlPlatform_ProcessId();
/* Has handler run in the child of every later fork(), on the forking
   thread, before fork returns there. Handlers cannot be taken back: call it
   once. Where processes do not fork, it does nothing. */
void vtlPlatform_OnForkInChild(void (*handler)());

/* ---- Thread-local-storage keys ---- */

typedef uint32_t vtlTlsKey;
#define TLS_INVALID_HANDLE 0xFFFFFFFFu

/* Creates a key; TLS_INVALID_HANDLE on failure. on_thread_exit (may be null)
   is called on a thread that ends with a non-null value under the key, with
   that value, while the key exists. */
vtlTlsKey vtlPlatform_TlsCreate(void (*on_thread_exit)(void*));
void vtlPlatform_TlsDelete(vtlTlsKey key);
#if defined(_WIN32)
void* vtlPlatform_TlsGet(vtlTlsKey key);
void vtlPlatform_TlsSet(vtlTlsKey key, void* value);
#else
inline void* vtlPlatform_TlsGet(vtlTlsKey key) { return pthread_getspecific((pthread_key_t)key); }
inline void vtlPlatform_TlsSet(vtlTlsKey key, void* value) { pthread_setspecific((pthread_key_t)key, value); }
#endif

/* ---- Mutexes ---- */

#if defined(_WIN32)
/* A slim reader/writer lock, taken only exclusively; all zero when unlocked. */
struct vtlMutex {
    void* lock;
};
void vtlMutex_Lock(vtlMutex* mutex);
void vtlMutex_Unlock(vtlMutex* mutex);
#else
typedef pthread_mutex_t vtlMutex;
inline void vtlMutex_Lock(vtlMutex* mutex) { pthread_mutex_lock(mutex); }
inline void vtlMutex_Unlock(vtlMutex* mutex) { pthread_mutex_unlock(mutex); }
#endif
void vtlMutex_Constructor(vtlMutex* mutex);
void vtlMutex_Destructor(vtlMutex* mutex);

/* ---- Sockets ---- */

/* IPv4 stream sockets for the viewer connection. Every socket is closed on
   exec, so that programs the host starts never inherit the viewer's port,
   and no send raises SIGPIPE. */
#if defined(_WIN32)
typedef uintptr_t vtlSocket; /* a SOCKET, pointer-sized */
#define VTL_INVALID_SOCKET (~(vtlSocket)0)
#else
typedef int vtlSocket;
#define VTL_INVALID_SOCKET (-1)
#endif

enum vtlSocketIo {
    VTL_SOCKET_IO_DONE,        /* *count bytes went (at least one) */
    VTL_SOCKET_IO_WOULD_BLOCK, /* nothing could go now, or the call was interrupted; try again */
    VTL_SOCKET_IO_CLOSED,      /* receiving: the peer has shut its sending side */
    VTL_SOCKET_IO_FAILED,      /* the connection failed */
};

struct vtlSocketReadiness {
    bool readable; /* input, a hang-up or an error is waiting */
    bool writable; /* a send would take bytes, or an error is waiting */
    bool urgent;   /* out-of-band data is waiting */
};

/* A new blocking stream socket; VTL_INVALID_SOCKET on failure. */
vtlSocket vtlPlatform_SocketCreate();
/* Lets a new listener bind the port while an earlier connection lingers in TIME_WAIT. */
void vtlPlatform_SocketReuseAddress(vtlSocket socket);
/* Binds to the port on the loopback address, or on every address. */
bool vtlPlatform_SocketBind(vtlSocket socket, uint16_t port, bool localhost_only);
bool vtlPlatform_SocketListen(vtlSocket socket, int backlog);
bool vtlPlatform_SocketSetNonBlocking(vtlSocket socket);
/* A pending connection, already non-blocking; VTL_INVALID_SOCKET when none
   could be taken. */
vtlSocket vtlPlatform_SocketAccept(vtlSocket socket);
/* Never waits; false when the socket cannot be polled. */
bool vtlPlatform_SocketPoll(vtlSocket socket, vtlSocketReadiness* readiness);
/* Waits at most timeout_ms for room to send; returns at once when there is
   room or the socket has failed, which the next poll or send then reports. */
void vtlPlatform_SocketWaitWritable(vtlSocket socket, uint32_t timeout_ms);
/* One send of up to length bytes that never waits on a non-blocking socket. */
vtlSocketIo vtlPlatform_SocketSend(vtlSocket socket, const void* data, uint32_t length, uint32_t* count);
/* One receive of up to length bytes that never waits; VTL_SOCKET_IO_CLOSED
   when the peer has shut its sending side. */
vtlSocketIo vtlPlatform_SocketReceive(vtlSocket socket, void* data, uint32_t length, uint32_t* count);
/* Shuts the sending side, reads at most drain_limit bytes the peer already
   sent, so the close ends with a FIN rather than a reset that could discard
   our last bytes at the peer, and closes. */
void vtlPlatform_SocketClose(vtlSocket socket, uint32_t drain_limit);

/* ---- Files ---- */

/* Failures leave their reason in errno. */

/* Creates the file for binary writing; fails (EEXIST) when the name exists,
   also as a link, so nothing is ever replaced. */
FILE* vtlPlatform_FileCreateExclusive(const char* name);
/* Writes size bytes at the file's position past the stream's buffer, going
   on after interruptions; *written bytes reached the file. False, with the
   reason in *error (ENOSPC when the system took nothing), when fewer did. */
bool vtlPlatform_FileWrite(FILE* file, const void* data, uint32_t size, uint32_t* written, int* error);
/* Reserves disk space for the length bytes at offset without changing the
   file's size: appends into it need no block allocation as they go, which
   on ext4 costs a writer at a gigabyte a second about a quarter of its
   time. False when the space could not all be reserved (a file system
   without the call, no room, past the largest file): writes then go on as
   they would have without it. */
bool vtlPlatform_FileReserve(FILE* file, uint64_t offset, uint64_t length);
/* Cuts the file to size bytes, giving back the space reserved past them,
   even when the file is already size bytes long, and puts its position there. */
void vtlPlatform_FileTruncate(FILE* file, uint64_t size);
/* True for the errors that say the disk, or the user's quota on it, is full. */
bool vtlPlatform_FileErrorIsDiskFull(int error);
/* The process's file-size limit in bytes; UINT64_MAX when there is none. */
uint64_t vtlPlatform_FileSizeLimit();

#endif
