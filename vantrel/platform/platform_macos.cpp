/*
 * macOS implementation of the platform interface (platform.h), for arm64
 * and x86-64. It is cross-built and link-checked here but runs only on a
 * Mac; ARCHITECTURE.md lists what each function relies on.
 *
 * Ticks: on arm64 the generic timer's virtual counter (inline in
 * platform.h) at the rate CNTFRQ_EL0 gives, the counter mach_absolute_time
 * itself reads; on x86-64 the invariant time-stamp counter at the rate the
 * kernel reports, or mach_absolute_time where there is none (or under
 * Rosetta, which emulates the instruction). Mirrored memory: a Mach
 * allocation whose upper half is replaced by a second view of the lower one.
 * The wake word: a condition variable per word, from a small table, since
 * the system's wait-on-address calls are private before macOS 14.4.
 * No socket or file descriptor here is ever inherited across exec, and no
 * send raises SIGPIPE. What macOS shares with Linux (threads, keys,
 * mutexes, most socket and file calls) is in platform_posix.cpp.
 */
#include "vantrel/platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <mach/mach.h>
#include <mach/mach_time.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysctl.h>
#include <unistd.h>

#if defined(__x86_64__)
#include "vantrel/platform/tsc.h"
#endif

/* ---- Time ---- */

static mach_timebase_info_data_t MachTimebase()
{
    // The ratio never changes while the process runs: read once.
    static mach_timebase_info_data_t timebase = {0, 0};
    if (__atomic_load_n(&timebase.denom, __ATOMIC_ACQUIRE) == 0) {
        mach_timebase_info_data_t read = {1, 1};
        if (mach_timebase_info(&read) != KERN_SUCCESS || read.denom == 0 || read.numer == 0)
            read = {1, 1};
        timebase.numer = read.numer;
        __atomic_store_n(&timebase.denom, read.denom, __ATOMIC_RELEASE);
    }
    return timebase;
}

static uint64_t MachNanoseconds()
{
    mach_timebase_info_data_t timebase = MachTimebase();
    return (uint64_t)((unsigned __int128)mach_absolute_time() * timebase.numer / timebase.denom);
}

/* The ratio that turns a counter of hz ticks a second into nanoseconds, reduced. */
static vtlTickRatio RatioForHz(uint64_t hz)
{
    uint64_t a = 1000000000ull, b = hz;
    while (b != 0) {
        uint64_t r = a % b;
        a = b;
        b = r;
    }
    return vtlTickRatio{(uint32_t)(1000000000ull / a), (uint32_t)(hz / a)};
}

#if defined(__x86_64__)

bool g_ticksUseTsc = false;

uint64_t vtlPlatform_MonotonicNanoseconds() { return MachNanoseconds(); }

static bool SysctlInt64(const char* name, int64_t* value)
{
    *value = 0;
    size_t size = sizeof(*value);
    return sysctlbyname(name, value, &size, nullptr, 0) == 0;
}

vtlTickRatio vtlPlatform_TickRatio()
{
    static vtlTickRatio ratio = {0, 0};
    if (ratio.denominator != 0)
        return ratio;
    // The kernel measures the counter's rate at boot. Rosetta translates
    // the instruction on Apple silicon; there the plain clock is the honest one.
    int64_t hz = 0, translated = 0;
    bool use_tsc = vtlPlatform_TscIsInvariant() && SysctlInt64("machdep.tsc.frequency", &hz) && hz >= 10000000 &&
        hz <= 0xFFFFFFFFll && !(SysctlInt64("sysctl.proc_translated", &translated) && translated == 1);
    if (use_tsc) {
        ratio = RatioForHz((uint64_t)hz);
        __atomic_store_n(&g_ticksUseTsc, true, __ATOMIC_RELEASE);
    } else {
        ratio = vtlTickRatio{1, 1};
    }
    return ratio;
}

#elif defined(__aarch64__)

vtlTickRatio vtlPlatform_TickRatio()
{
    static vtlTickRatio ratio = {0, 0};
    if (ratio.denominator != 0)
        return ratio;
    uint64_t hz;
    __asm__ __volatile__("mrs %0, cntfrq_el0" : "=r"(hz));
    hz &= 0xFFFFFFFFull; // the upper half of the register is reserved
    if (hz != 0) {
        ratio = RatioForHz(hz);
    } else {
        // mach_absolute_time counts the same counter (24 MHz, 125/3 on
        // every Apple processor so far), so its ratio is the counter's.
        mach_timebase_info_data_t timebase = MachTimebase();
        ratio = vtlTickRatio{timebase.numer, timebase.denom};
    }
    return ratio;
}

#endif

uint32_t vtlPlatform_Milliseconds() { return (uint32_t)(MachNanoseconds() / 1000000ull); }

/* A word's waiters sleep on the condition variable of its slot; words that
   share a slot only wake each other early, which callers allow. The waker
   changes the word before it takes the slot's mutex, and the waiter looks
   at the word under it, so a wake is never lost between the look and the sleep. */
struct WordSlot {
    pthread_mutex_t mutex;
    pthread_cond_t condition;
};
static WordSlot g_wordSlots[16] = {
#define VTL_WORD_SLOT                                                                                                  \
    {                                                                                                                  \
        PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER                                                            \
    }
    VTL_WORD_SLOT, VTL_WORD_SLOT, VTL_WORD_SLOT, VTL_WORD_SLOT, VTL_WORD_SLOT, VTL_WORD_SLOT,
    VTL_WORD_SLOT, VTL_WORD_SLOT, VTL_WORD_SLOT, VTL_WORD_SLOT, VTL_WORD_SLOT, VTL_WORD_SLOT,
    VTL_WORD_SLOT, VTL_WORD_SLOT, VTL_WORD_SLOT, VTL_WORD_SLOT,
#undef VTL_WORD_SLOT
};

static WordSlot* SlotOf(const uint32_t* word) { return &g_wordSlots[((uintptr_t)word >> 6) % 16]; }

void vtlPlatform_WaitOnWord(uint32_t* word, uint32_t expected, uint32_t microseconds)
{
    WordSlot* slot = SlotOf(word);
    pthread_mutex_lock(&slot->mutex);
    if (__atomic_load_n(word, __ATOMIC_SEQ_CST) == expected) {
        timespec timeout = {(time_t)(microseconds / 1000000), (long)(microseconds % 1000000) * 1000};
        // Relative, so a change of the wall clock neither stretches nor cuts the pause.
        pthread_cond_timedwait_relative_np(&slot->condition, &slot->mutex, &timeout);
    }
    pthread_mutex_unlock(&slot->mutex);
}

void vtlPlatform_WakeWord(uint32_t* word)
{
    WordSlot* slot = SlotOf(word);
    pthread_mutex_lock(&slot->mutex);
    pthread_cond_broadcast(&slot->condition);
    pthread_mutex_unlock(&slot->mutex);
}

/* ---- Mirrored memory ---- */

/* Only the thread that creates an instance maps its queue, so one text serves. */
static char g_mirrorFailure[160] = "the message queue's memory could not be mapped";

static vtlMirrorResult MirrorFailed(const char* step, kern_return_t error)
{
    snprintf(g_mirrorFailure, sizeof(g_mirrorFailure), "%s: %s", step, mach_error_string(error));
    return VTL_MIRROR_FAILED;
}

const char* vtlPlatform_MirrorMapFailure(void) { return g_mirrorFailure; }

vtlMirrorResult vtlPlatform_MirrorMap(uint32_t size, uint8_t** ptr)
{
    *ptr = nullptr;
    mach_port_t task = mach_task_self();
    vm_address_t base = 0;
    kern_return_t allocated = vm_allocate(task, &base, 2 * (vm_size_t)size, VM_FLAGS_ANYWHERE);
    if (allocated != KERN_SUCCESS)
        return MirrorFailed("no memory for the message queue's two views", allocated);
    // The second view replaces the upper half of our own allocation in one
    // step (VM_FLAGS_OVERWRITE), so no other mapping can slip in between.
    // Not a copy: both views share the lower half's pages.
    vm_address_t upper = base + size;
    vm_prot_t current_protection, maximum_protection;
    kern_return_t remapped = vm_remap(task, &upper, size, 0, VM_FLAGS_FIXED | VM_FLAGS_OVERWRITE, task, base, FALSE,
                                      &current_protection, &maximum_protection, VM_INHERIT_DEFAULT);
    if (remapped != KERN_SUCCESS || upper != base + size ||
        (current_protection & (VM_PROT_READ | VM_PROT_WRITE)) != (VM_PROT_READ | VM_PROT_WRITE)) {
        vm_deallocate(task, base, 2 * (vm_size_t)size);
        return MirrorFailed("the message queue's second view could not be mapped",
                            remapped != KERN_SUCCESS ? remapped : KERN_INVALID_ADDRESS);
    }
    *ptr = (uint8_t*)base;
    return VTL_MIRROR_MAPPED;
}

void vtlPlatform_MirrorUnmap(uint8_t* ptr, uint32_t size)
{
    vm_deallocate(mach_task_self(), (vm_address_t)ptr, 2 * (vm_size_t)size);
}

/* ---- Threads ---- */

void vtlPlatform_SetThreadName(const char* name)
{
    // The calling thread only; the system keeps at most 63 bytes and refuses
    // longer names, so shorten rather than fail.
    char short_name[64];
    size_t length = strlen(name);
    if (length > 63)
        length = 63;
    memcpy(short_name, name, length);
    short_name[length] = 0;
    pthread_setname_np(short_name);
}

/* ---- Thread-local-storage keys ---- */

vtlTlsKey vtlPlatform_TlsCreate(void (*on_thread_exit)(void*))
{
    pthread_key_t key;
    if (pthread_key_create(&key, on_thread_exit) != 0)
        return TLS_INVALID_HANDLE;
    if ((uint64_t)key >= TLS_INVALID_HANDLE) {
        pthread_key_delete(key);
        return TLS_INVALID_HANDLE;
    }
    return (vtlTlsKey)key;
}

/* ---- Sockets ---- */

/* Close-on-exec and no SIGPIPE, which macOS cannot give at creation: a
   program the host forks and executes in between may inherit the socket.
   A socket that refuses either is closed rather than used without it. */
static vtlSocket GuardSocket(int socket)
{
    int enable = 1;
    if (socket >= 0 &&
        (fcntl(socket, F_SETFD, FD_CLOEXEC) == -1 ||
         setsockopt(socket, SOL_SOCKET, SO_NOSIGPIPE, &enable, sizeof(enable)) != 0)) {
        close(socket);
        return VTL_INVALID_SOCKET;
    }
    return socket;
}

vtlSocket vtlPlatform_SocketCreate() { return GuardSocket(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)); }

bool vtlPlatform_SocketBind(vtlSocket socket, uint16_t port, bool localhost_only)
{
    sockaddr_in address = {};
    address.sin_len = sizeof(address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(localhost_only ? INADDR_LOOPBACK : INADDR_ANY);
    return bind(socket, (const sockaddr*)&address, sizeof(address)) == 0;
}

bool vtlPlatform_SocketSetNonBlocking(vtlSocket socket)
{
    int flags = fcntl(socket, F_GETFL);
    return flags != -1 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) != -1;
}

vtlSocket vtlPlatform_SocketAccept(vtlSocket socket)
{
    int accepted;
    do
        accepted = accept(socket, nullptr, nullptr);
    while (accepted == -1 && errno == EINTR);
    accepted = GuardSocket(accepted);
    if (accepted != VTL_INVALID_SOCKET && !vtlPlatform_SocketSetNonBlocking(accepted)) {
        close(accepted);
        return VTL_INVALID_SOCKET;
    }
    return accepted;
}

vtlSocketIo vtlPlatform_SocketSend(vtlSocket socket, const void* data, uint32_t length, uint32_t* count)
{
    *count = 0;
    ssize_t sent = send(socket, data, length, 0); // SO_NOSIGPIPE is set on every socket
    if (sent > 0) {
        *count = (uint32_t)sent;
        return VTL_SOCKET_IO_DONE;
    }
    if (sent == -1 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return VTL_SOCKET_IO_FAILED;
    return VTL_SOCKET_IO_WOULD_BLOCK;
}

/* ---- Files ---- */

FILE* vtlPlatform_FileCreateExclusive(const char* name)
{
    // O_EXCL with O_CREAT also refuses a name that is a link.
    int descriptor = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor == -1)
        return nullptr;
    FILE* file = fdopen(descriptor, "wb");
    if (file == nullptr) {
        int error = errno;
        close(descriptor);
        errno = error;
    }
    return file;
}

bool vtlPlatform_FileReserve(FILE* file, uint64_t offset, uint64_t length)
{
    if (offset > (uint64_t)INT64_MAX || length > (uint64_t)INT64_MAX - offset) {
        errno = EFBIG;
        return false;
    }
    // F_PREALLOCATE grows the file's allocation from its physical end
    // without changing its size; only the part past what is allocated is asked for.
    int descriptor = fileno(file);
    struct stat status;
    if (fstat(descriptor, &status) != 0)
        return false;
    uint64_t allocated = (uint64_t)status.st_blocks * 512u;
    if (offset + length <= allocated)
        return true;
    fstore_t store = {};
    store.fst_flags = F_ALLOCATEALL;
    store.fst_posmode = F_PEOFPOSMODE;
    store.fst_offset = 0;
    store.fst_length = (off_t)(offset + length - allocated);
    for (;;) {
        if (fcntl(descriptor, F_PREALLOCATE, &store) != -1)
            return true;
        if (errno != EINTR)
            return false;
    }
}
