/*
 * Linux implementation of the platform interface (platform.h).
 *
 * Ticks: on x86-64 the invariant time-stamp counter when the processor has
 * one, its rate calibrated once per process against the monotonic clock; on
 * aarch64 the generic timer's virtual counter at the rate the firmware sets
 * in CNTFRQ_EL0; otherwise the monotonic clock itself in nanoseconds.
 * Mirrored memory: a memory file mapped twice, back to back (a System V
 * shared-memory segment under a file-size limit). What Linux shares with
 * macOS (threads, keys, mutexes, most socket and file calls) is in
 * platform_posix.cpp.
 */
#include "vantrel/platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#if defined(__x86_64__)
#include "vantrel/platform/tsc.h"
#endif

/* ---- Time ---- */

uint64_t vtlPlatform_MonotonicNanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_nsec;
}

/* Counts a counter's ticks over about 10 ms of the raw monotonic clock.
   Virtual machines rarely report the TSC rate through CPUID, so measuring is
   the one method that works everywhere; the error is a few parts per million. */
[[maybe_unused]] static uint64_t MeasureCounterHz(uint64_t (*read_counter)())
{
    timespec start, now;
    clock_gettime(CLOCK_MONOTONIC_RAW, &start);
    uint64_t ticks_start = read_counter();
    uint64_t elapsed_ns;
    uint64_t ticks_end;
    do {
        clock_gettime(CLOCK_MONOTONIC_RAW, &now);
        ticks_end = read_counter();
        elapsed_ns =
            (uint64_t)(now.tv_sec - start.tv_sec) * 1000000000ull + (uint64_t)now.tv_nsec - (uint64_t)start.tv_nsec;
    } while (elapsed_ns < 10000000ull);
    return (uint64_t)((double)(ticks_end - ticks_start) * 1e9 / (double)elapsed_ns);
}

#if defined(__x86_64__)

bool g_ticksUseTsc = false;

static uint64_t ReadTsc() { return __rdtsc(); }

vtlTickRatio vtlPlatform_TickRatio()
{
    // Measured once per process: later instances reuse the figure, and the
    // tick source never changes once samples have been taken with it.
    static vtlTickRatio ratio = {0, 0};
    if (ratio.denominator != 0)
        return ratio;
    uint64_t hz = vtlPlatform_TscIsInvariant() ? MeasureCounterHz(ReadTsc) : 0;
    ratio = vtlPlatform_ChooseTscTicks(hz);
    return ratio;
}

#elif defined(__aarch64__)

static uint64_t ReadVirtualCounter() { return vtlPlatform_Ticks(); }

vtlTickRatio vtlPlatform_TickRatio()
{
    static vtlTickRatio ratio = {0, 0};
    if (ratio.denominator != 0)
        return ratio;
    uint64_t hz;
    __asm__ __volatile__("mrs %0, cntfrq_el0" : "=r"(hz));
    hz &= 0xFFFFFFFFull; // the upper half of the register is reserved
    // Firmware that never set the frequency leaves 0: measure it instead.
    if (hz == 0)
        hz = MeasureCounterHz(ReadVirtualCounter);
    if (hz == 0 || hz > 0xFFFFFFFFull)
        hz = 1000000000ull;
    // ns = ticks x 1e9 / Hz, reduced: a 1 GHz counter gives 1/1, 24 MHz 125/3.
    uint64_t a = 1000000000ull, b = hz;
    while (b != 0) {
        uint64_t r = a % b;
        a = b;
        b = r;
    }
    ratio.numerator = (uint32_t)(1000000000ull / a);
    ratio.denominator = (uint32_t)(hz / a);
    return ratio;
}

#else

uint64_t vtlPlatform_Ticks() { return vtlPlatform_MonotonicNanoseconds(); }

vtlTickRatio vtlPlatform_TickRatio() { return vtlTickRatio{1, 1}; }

#endif

uint32_t vtlPlatform_Milliseconds() { return (uint32_t)(vtlPlatform_MonotonicNanoseconds() / 1000000ull); }

void vtlPlatform_WaitOnWord(uint32_t* word, uint32_t expected, uint32_t microseconds)
{
    struct timespec timeout = {(time_t)(microseconds / 1000000), (long)(microseconds % 1000000) * 1000};
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, &timeout, nullptr, 0);
}

void vtlPlatform_WakeWord(uint32_t* word)
{
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

/* ---- Mirrored memory ---- */

/* Only the thread that creates an instance maps its queue, so one text serves. */
static char g_mirrorFailure[160] = "the message queue's memory could not be mapped";

/* Records which step failed and the system's reason (errno), then gives up. */
static vtlMirrorResult MirrorFailed(const char* step, int error)
{
    char reason[96];
    const char* text = strerror_r(error, reason, sizeof(reason)); // the GNU form: may return its own text
    snprintf(g_mirrorFailure, sizeof(g_mirrorFailure), "%s: %s", step, text);
    return VTL_MIRROR_FAILED;
}

const char* vtlPlatform_MirrorMapFailure(void) { return g_mirrorFailure; }

/* Under a file-size limit smaller than the queue, growing a memory file
   fails and raises SIGXFSZ, which kills the application by default. A System V
   shared-memory segment has no such limit. Both views are attached straight
   over our own reservation (SHM_REMAP), so no other mapping can slip in
   between, and the segment is marked for removal at once, so it goes away
   with its last view. */
static vtlMirrorResult MirrorMapSharedSegment(uint32_t size, uint8_t** ptr)
{
    void* reserved = mmap(nullptr, 2 * (size_t)size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED)
        return MirrorFailed("no address space for the message queue's two views", errno);
    uint8_t* base = (uint8_t*)reserved;
    int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) {
        int error = errno;
        munmap(base, 2 * (size_t)size);
        return MirrorFailed("no shared-memory segment for the message queue", error);
    }
    bool mapped = shmat(id, base, SHM_REMAP) == base && shmat(id, base + size, SHM_REMAP) == base + size;
    int error = errno;
    shmctl(id, IPC_RMID, nullptr);
    if (!mapped) {
        // munmap also detaches a view that was attached inside the range.
        munmap(base, 2 * (size_t)size);
        return MirrorFailed("the message queue's shared-memory segment could not be attached", error);
    }
    *ptr = base;
    return VTL_MIRROR_MAPPED;
}

static bool FileSizeLimitBelow(uint32_t size) { return vtlPlatform_FileSizeLimit() < size; }

vtlMirrorResult vtlPlatform_MirrorMap(uint32_t size, uint8_t** ptr)
{
    *ptr = nullptr;
    if (FileSizeLimitBelow(size))
        return MirrorMapSharedSegment(size, ptr);
    // A named memory file, so that the queue's pages can be told apart in
    // the process's mappings.
    int fd = memfd_create("vantrel-queue", MFD_CLOEXEC);
    if (fd < 0)
        return MirrorFailed("no memory file for the message queue", errno);
    // A memory file grown from empty reads zero.
    if (ftruncate(fd, (off_t)size) != 0) {
        int error = errno;
        close(fd);
        return MirrorFailed("the message queue's memory file could not be sized", error);
    }

    // Reserve both halves, put the first view of the file into the lower one,
    // release the upper one and map the second view exactly there. Another
    // thread's mapping may land in the released half in between; the fixed
    // no-replace mapping then reports it instead of overwriting it.
    void* reserved = mmap(nullptr, 2 * (size_t)size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED) {
        int error = errno;
        close(fd);
        return MirrorFailed("no address space for the message queue's two views", error);
    }
    uint8_t* base = (uint8_t*)reserved;
    if (mmap(base, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) {
        int error = errno;
        munmap(base, 2 * (size_t)size);
        close(fd);
        return MirrorFailed("the message queue's memory file could not be mapped", error);
    }
    if (munmap(base + size, size) != 0) {
        int error = errno;
        munmap(base, 2 * (size_t)size);
        close(fd);
        return MirrorFailed("the message queue's upper half could not be released", error);
    }
    void* upper = mmap(base + size, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
    int mmap_errno = errno;
    close(fd); // the two mappings keep the pages alive
    if (upper == base + size) {
        *ptr = base;
        return VTL_MIRROR_MAPPED;
    }
    if (upper != MAP_FAILED)
        munmap(upper, size); // an old kernel treated the address as a hint
    munmap(base, size);
    if (upper != MAP_FAILED || mmap_errno == EEXIST)
        return VTL_MIRROR_RANGE_TAKEN;
    return MirrorFailed("the message queue's second view could not be mapped", mmap_errno);
}

void vtlPlatform_MirrorUnmap(uint8_t* ptr, uint32_t size) { munmap(ptr, 2 * (size_t)size); }

/* ---- Threads ---- */

void vtlPlatform_SetThreadName(const char* name)
{
    // The kernel keeps at most 15 characters and refuses longer names, so
    // shorten rather than fail.
    char short_name[16];
    size_t length = strlen(name);
    if (length > 15)
        length = 15;
    memcpy(short_name, name, length);
    short_name[length] = 0;
    pthread_setname_np(pthread_self(), short_name);
}

/* ---- Thread-local-storage keys ---- */

vtlTlsKey vtlPlatform_TlsCreate(void (*on_thread_exit)(void*))
{
    pthread_key_t key;
    if (pthread_key_create(&key, on_thread_exit) != 0 || (vtlTlsKey)key == TLS_INVALID_HANDLE)
        return TLS_INVALID_HANDLE;
    return (vtlTlsKey)key;
}

/* ---- Sockets ---- */

vtlSocket vtlPlatform_SocketCreate() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

bool vtlPlatform_SocketBind(vtlSocket socket, uint16_t port, bool localhost_only)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(localhost_only ? INADDR_LOOPBACK : INADDR_ANY);
    return bind(socket, (const sockaddr*)&address, sizeof(address)) == 0;
}

bool vtlPlatform_SocketSetNonBlocking(vtlSocket socket) { return fcntl(socket, F_SETFL, O_NONBLOCK) != -1; }

vtlSocket vtlPlatform_SocketAccept(vtlSocket socket)
{
    // Linux does not carry O_NONBLOCK over from the listening socket; taking
    // both flags with the descriptor leaves no moment in which it blocks or
    // could be inherited, and no switch that could fail unnoticed.
    return accept4(socket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

vtlSocketIo vtlPlatform_SocketSend(vtlSocket socket, const void* data, uint32_t length, uint32_t* count)
{
    // Linux has no SO_NOSIGPIPE: a connection the peer has reset fails the
    // send instead of raising SIGPIPE.
    *count = 0;
    ssize_t sent = send(socket, data, length, MSG_NOSIGNAL);
    if (sent > 0) {
        *count = (uint32_t)sent;
        return VTL_SOCKET_IO_DONE;
    }
    if (sent == -1 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return VTL_SOCKET_IO_FAILED;
    return VTL_SOCKET_IO_WOULD_BLOCK;
}

/* ---- Files ---- */

// Closed on exec: a program the host starts never holds the recording open.
FILE* vtlPlatform_FileCreateExclusive(const char* name) { return fopen(name, "wbxe"); }

bool vtlPlatform_FileReserve(FILE* file, uint64_t offset, uint64_t length)
{
    if (offset > (uint64_t)INT64_MAX || length > (uint64_t)INT64_MAX - offset) {
        errno = EFBIG;
        return false;
    }
    int descriptor = fileno(file);
    for (;;) {
        if (fallocate(descriptor, FALLOC_FL_KEEP_SIZE, (off_t)offset, (off_t)length) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}
