/*
 * Windows implementation of the platform interface (platform.h), for
 * Windows 8 and later on x86-64.
 *
 * Ticks: the invariant time-stamp counter when the processor has one, its
 * rate calibrated once per process against QueryPerformanceCounter, else
 * QueryPerformanceCounter itself in nanoseconds. Mirrored memory: one
 * page-file section mapped twice into the two halves of a placeholder
 * reservation (VirtualAlloc2 and MapViewOfFile3, Windows 10 1803 on), or
 * where those are missing or refused, into a range found free and released just before,
 * which another thread may take in between. Threads, mutexes and the wake
 * word: Win32; keys are fiber-local, for their thread-exit callback. Sockets: Winsock 2. Files: the C library's streams over
 * handles created with CREATE_NEW.
 *
 * Functions newer than Windows 8 are looked up at run time, so the library
 * loads everywhere and does without them. Nothing here allocates through
 * the library's memory hooks; a started thread's entry and argument are the
 * one allocation, on the process heap.
 */
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#endif
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include "vantrel/platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <string.h>
#include <winsock2.h>
#include <windows.h>

#if defined(__x86_64__)
#include "vantrel/platform/tsc.h"
#endif

/* ---- Functions looked up at run time ---- */

typedef PVOID(WINAPI* VirtualAlloc2Function)(HANDLE, PVOID, SIZE_T, ULONG, ULONG, void*, ULONG);
typedef PVOID(WINAPI* MapViewOfFile3Function)(HANDLE, HANDLE, PVOID, ULONG64, SIZE_T, ULONG, ULONG, void*, ULONG);
typedef HRESULT(WINAPI* SetThreadDescriptionFunction)(HANDLE, PCWSTR);
typedef HRESULT(WINAPI* GetThreadDescriptionFunction)(HANDLE, PWSTR*);

/* The placeholder flags of the Windows 10 SDK, which older headers lack. */
static const ULONG kMemReservePlaceholder = 0x00040000;
static const ULONG kMemReplacePlaceholder = 0x00004000;
static const ULONG kMemPreservePlaceholder = 0x00000002;

/* A function of kernelbase.dll (where the newer memory and thread-name
   functions live) or kernel32.dll, or null. Both stay loaded for the
   process's life, so the address stays good. */
static FARPROC SystemFunction(const char* name)
{
    const wchar_t* modules[] = {L"kernelbase.dll", L"kernel32.dll"};
    for (const wchar_t* module_name : modules) {
        HMODULE module = GetModuleHandleW(module_name);
        if (module == nullptr)
            continue;
        FARPROC function = GetProcAddress(module, name);
        if (function != nullptr)
            return function;
    }
    return nullptr;
}

/* Converts a function address to its type without the cast warnings that a
   direct conversion between unrelated function types raises. */
template <class Function> static Function LookUp(const char* name)
{
    FARPROC address = SystemFunction(name);
    Function function;
    static_assert(sizeof(function) == sizeof(address), "function pointers of one size");
    memcpy(&function, &address, sizeof(function));
    return function;
}

/* ---- Time ---- */

static uint64_t PerformanceFrequency()
{
    static uint64_t frequency = 0;
    if (frequency == 0) {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value); // never fails from Windows XP on
        frequency = (uint64_t)value.QuadPart;
    }
    return frequency;
}

uint64_t vtlPlatform_MonotonicNanoseconds()
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    uint64_t frequency = PerformanceFrequency();
    uint64_t ticks = (uint64_t)counter.QuadPart;
    // In two parts, so that ticks x 1e9 cannot overflow at any uptime.
    return ticks / frequency * 1000000000ull + ticks % frequency * 1000000000ull / frequency;
}

#if defined(__x86_64__)

bool g_ticksUseTsc = false;

/* Counts the time-stamp counter's ticks over about 10 ms of the
   performance counter; the error is a few parts per million. */
static uint64_t MeasureTscHz()
{
    uint64_t start = vtlPlatform_MonotonicNanoseconds();
    uint64_t ticks_start = __rdtsc();
    uint64_t elapsed_ns;
    uint64_t ticks_end;
    do {
        elapsed_ns = vtlPlatform_MonotonicNanoseconds() - start;
        ticks_end = __rdtsc();
    } while (elapsed_ns < 10000000ull);
    return (uint64_t)((double)(ticks_end - ticks_start) * 1e9 / (double)elapsed_ns);
}

vtlTickRatio vtlPlatform_TickRatio()
{
    // Measured once per process: the tick source never changes once samples
    // have been taken with it.
    static vtlTickRatio ratio = {0, 0};
    if (ratio.denominator != 0)
        return ratio;
    uint64_t hz = vtlPlatform_TscIsInvariant() ? MeasureTscHz() : 0;
    ratio = vtlPlatform_ChooseTscTicks(hz);
    return ratio;
}

#else

uint64_t vtlPlatform_Ticks() { return vtlPlatform_MonotonicNanoseconds(); }

vtlTickRatio vtlPlatform_TickRatio() { return vtlTickRatio{1, 1}; }

#endif

uint32_t vtlPlatform_Milliseconds() { return (uint32_t)(vtlPlatform_MonotonicNanoseconds() / 1000000ull); }

void vtlPlatform_WaitOnWord(uint32_t* word, uint32_t expected, uint32_t microseconds)
{
    // Whole milliseconds, rounded up, so that a short wait still sleeps
    // rather than spinning the caller's loop.
    DWORD milliseconds = (DWORD)((microseconds + 999u) / 1000u);
    WaitOnAddress(word, &expected, sizeof(expected), milliseconds);
}

void vtlPlatform_WakeWord(uint32_t* word) { WakeByAddressAll(word); }

/* ---- Mirrored memory ---- */

/* Both views replace the halves of one placeholder, so no other mapping can
   ever land between them. */
static vtlMirrorResult MirrorMapPlaceholders(VirtualAlloc2Function virtual_alloc2, MapViewOfFile3Function map_view3,
                                             HANDLE section, uint32_t size, uint8_t** ptr)
{
    uint8_t* base = (uint8_t*)virtual_alloc2(nullptr, nullptr, 2 * (SIZE_T)size, MEM_RESERVE | kMemReservePlaceholder,
                                             PAGE_NOACCESS, nullptr, 0);
    if (base == nullptr)
        return VTL_MIRROR_FAILED;
    // Splits the placeholder in two, one for each view.
    if (!VirtualFree(base, size, MEM_RELEASE | kMemPreservePlaceholder)) {
        VirtualFree(base, 0, MEM_RELEASE);
        return VTL_MIRROR_FAILED;
    }
    void* lower = map_view3(section, nullptr, base, 0, size, kMemReplacePlaceholder, PAGE_READWRITE, nullptr, 0);
    void* upper = lower == nullptr
        ? nullptr
        : map_view3(section, nullptr, base + size, 0, size, kMemReplacePlaceholder, PAGE_READWRITE, nullptr, 0);
    if (upper == nullptr) {
        if (lower != nullptr)
            UnmapViewOfFile(lower);
        else
            VirtualFree(base, 0, MEM_RELEASE);
        VirtualFree(base + size, 0, MEM_RELEASE);
        return VTL_MIRROR_FAILED;
    }
    *ptr = base;
    return VTL_MIRROR_MAPPED;
}

/* Finds a free range of twice the size, releases it and maps the two views
   there; another thread's allocation may take part of it in between, which
   the caller hears as a range taken. */
static vtlMirrorResult MirrorMapReleasedRange(HANDLE section, uint32_t size, uint8_t** ptr)
{
    uint8_t* base = (uint8_t*)VirtualAlloc(nullptr, 2 * (SIZE_T)size, MEM_RESERVE, PAGE_NOACCESS);
    if (base == nullptr)
        return VTL_MIRROR_FAILED;
    VirtualFree(base, 0, MEM_RELEASE);
    void* lower = MapViewOfFileEx(section, FILE_MAP_ALL_ACCESS, 0, 0, size, base);
    if (lower == nullptr)
        return VTL_MIRROR_RANGE_TAKEN;
    void* upper = MapViewOfFileEx(section, FILE_MAP_ALL_ACCESS, 0, 0, size, base + size);
    if (upper == nullptr) {
        UnmapViewOfFile(lower);
        return VTL_MIRROR_RANGE_TAKEN;
    }
    *ptr = base;
    return VTL_MIRROR_MAPPED;
}

vtlMirrorResult vtlPlatform_MirrorMap(uint32_t size, uint8_t** ptr)
{
    *ptr = nullptr;
    // Views start on the allocation granularity (64 KiB), not on any page.
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    if (size == 0 || size % system.dwAllocationGranularity != 0)
        return VTL_MIRROR_FAILED;
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, nullptr);
    if (section == nullptr)
        return VTL_MIRROR_FAILED;
    static VirtualAlloc2Function virtual_alloc2 = LookUp<VirtualAlloc2Function>("VirtualAlloc2");
    static MapViewOfFile3Function map_view3 = LookUp<MapViewOfFile3Function>("MapViewOfFile3");
    // Systems that have the functions may still refuse placeholders (Wine
    // 8 does): the released range is the way left then.
    vtlMirrorResult result = VTL_MIRROR_FAILED;
    if (virtual_alloc2 != nullptr && map_view3 != nullptr)
        result = MirrorMapPlaceholders(virtual_alloc2, map_view3, section, size, ptr);
    if (result == VTL_MIRROR_FAILED)
        result = MirrorMapReleasedRange(section, size, ptr);
    CloseHandle(section); // the two views keep the pages alive
    return result;
}

void vtlPlatform_MirrorUnmap(uint8_t* ptr, uint32_t size)
{
    UnmapViewOfFile(ptr);
    UnmapViewOfFile(ptr + size);
}

const char* vtlPlatform_MirrorMapFailure(void)
{
    return "Windows refused the page-file section or one of its two views (too little memory or address space)";
}

/* ---- Threads ---- */

struct ThreadStart {
    vtlThreadEntry entry;
    void* argument;
};

static unsigned __stdcall ThreadMain(void* start_pointer)
{
    ThreadStart start = *(ThreadStart*)start_pointer;
    HeapFree(GetProcessHeap(), 0, start_pointer);
    start.entry(start.argument);
    return 0;
}

bool vtlPlatform_ThreadCreate(vtlThreadHandle* handle, vtlThreadEntry entry, void* argument)
{
    ThreadStart* start = (ThreadStart*)HeapAlloc(GetProcessHeap(), 0, sizeof(ThreadStart));
    if (start == nullptr)
        return false;
    start->entry = entry;
    start->argument = argument;
    // _beginthreadex, not CreateThread, so that the C library's per-thread
    // state (errno, the stream locks) is set up for the new thread.
    unsigned id = 0;
    uintptr_t thread = _beginthreadex(nullptr, 0, ThreadMain, start, 0, &id);
    if (thread == 0) {
        HeapFree(GetProcessHeap(), 0, start);
        return false;
    }
    handle->handle = (void*)thread;
    handle->id = id;
    return true;
}

void vtlPlatform_ThreadJoin(vtlThreadHandle handle)
{
    WaitForSingleObject((HANDLE)handle.handle, INFINITE);
    CloseHandle((HANDLE)handle.handle);
}

vtlThreadHandle vtlPlatform_ThreadSelf() { return vtlThreadHandle{nullptr, (uint32_t)GetCurrentThreadId()}; }

bool vtlPlatform_ThreadEqual(vtlThreadHandle a, vtlThreadHandle b) { return a.id == b.id; }

bool vtlPlatform_GetThreadName(char* name, uint32_t size)
{
    if (size == 0)
        return false;
    name[0] = 0;
    static GetThreadDescriptionFunction get_description = LookUp<GetThreadDescriptionFunction>("GetThreadDescription");
    PWSTR description = nullptr;
    if (get_description == nullptr || FAILED(get_description(GetCurrentThread(), &description)))
        return false;
    int length = WideCharToMultiByte(CP_UTF8, 0, description, -1, name, (int)size, nullptr, nullptr);
    LocalFree(description);
    if (length <= 0) {
        // Too long for the buffer (or not convertible): nothing is reported
        // rather than a name cut inside a character.
        name[0] = 0;
        return false;
    }
    return name[0] != 0;
}

void vtlPlatform_SetThreadName(const char* name)
{
    static SetThreadDescriptionFunction set_description = LookUp<SetThreadDescriptionFunction>("SetThreadDescription");
    if (set_description == nullptr)
        return; // before Windows 10 1607 threads have no names
    wchar_t wide[256];
    if (MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, (int)(sizeof(wide) / sizeof(wide[0]))) <= 0)
        return;
    set_description(GetCurrentThread(), wide);
}

/* ---- Processes ---- */

uint32_t vtlPlatform_ProcessId() { return (uint32_t)GetCurrentProcessId(); }

/* Windows makes new processes from programs, never by copying one. */
void vtlPlatform_OnForkInChild(void (*handler)()) { (void)handler; }

/* ---- Pages ---- */

void* vtlPlatform_AllocPages(uint32_t size)
{
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void vtlPlatform_FreePages(void* pages, uint32_t size)
{
    (void)size;
    if (pages != nullptr)
        VirtualFree(pages, 0, MEM_RELEASE);
}

/* ---- Thread-local-storage keys ---- */

/* Fiber-local keys, the ones Windows calls back for when a thread ends (a
   thread that runs no fibers has one fiber). Windows also calls the callback
   for every thread's value when the key is freed, where POSIX calls nothing:
   each key with a callback goes through a trampoline of its own, which stays
   silent once its key is being freed. FLS_OUT_OF_INDEXES is all ones, as
   TLS_INVALID_HANDLE is. */
namespace {

struct ExitCallbackKey {
    void (*volatile callback)(void*); // null: the slot is free
    volatile LONG freeing;
    DWORD index;
};

const int kExitCallbackKeys = 8;
ExitCallbackKey g_exitCallbackKeys[kExitCallbackKeys];

template <int slot> void NTAPI CallOnThreadExit(void* value)
{
    ExitCallbackKey& key = g_exitCallbackKeys[slot];
    void (*callback)(void*) = key.callback;
    if (value != nullptr && callback != nullptr && !key.freeing)
        callback(value);
}

const PFLS_CALLBACK_FUNCTION kExitTrampolines[kExitCallbackKeys] = {
    CallOnThreadExit<0>, CallOnThreadExit<1>, CallOnThreadExit<2>, CallOnThreadExit<3>,
    CallOnThreadExit<4>, CallOnThreadExit<5>, CallOnThreadExit<6>, CallOnThreadExit<7>};

} // namespace

vtlTlsKey vtlPlatform_TlsCreate(void (*on_thread_exit)(void*))
{
    if (on_thread_exit == nullptr)
        return (vtlTlsKey)FlsAlloc(nullptr);
    for (int slot = 0; slot < kExitCallbackKeys; slot++) {
        ExitCallbackKey& key = g_exitCallbackKeys[slot];
        if (InterlockedCompareExchangePointer((void* volatile*)&key.callback, (void*)on_thread_exit, nullptr) !=
            nullptr)
            continue;
        key.freeing = 0;
        key.index = FlsAlloc(kExitTrampolines[slot]);
        if (key.index == FLS_OUT_OF_INDEXES)
            key.callback = nullptr;
        return (vtlTlsKey)key.index;
    }
    return TLS_INVALID_HANDLE;
}

void vtlPlatform_TlsDelete(vtlTlsKey key)
{
    for (ExitCallbackKey& entry : g_exitCallbackKeys) {
        if (entry.callback != nullptr && entry.index == key) {
            InterlockedExchange(&entry.freeing, 1);
            FlsFree(key);
            entry.callback = nullptr;
            return;
        }
    }
    FlsFree(key);
}

void* vtlPlatform_TlsGet(vtlTlsKey key) { return FlsGetValue(key); }

void vtlPlatform_TlsSet(vtlTlsKey key, void* value) { FlsSetValue(key, value); }

/* ---- Mutexes ---- */

static_assert(sizeof(vtlMutex) == sizeof(SRWLOCK), "vtlMutex holds an SRWLOCK");

void vtlMutex_Constructor(vtlMutex* mutex) { InitializeSRWLock((SRWLOCK*)mutex); }

void vtlMutex_Destructor(vtlMutex*) { }

void vtlMutex_Lock(vtlMutex* mutex) { AcquireSRWLockExclusive((SRWLOCK*)mutex); }

void vtlMutex_Unlock(vtlMutex* mutex) { ReleaseSRWLockExclusive((SRWLOCK*)mutex); }

/* ---- Sockets ---- */

/* Every socket holds one reference on Winsock, taken when it is made and
   given back when it is closed, so the library needs no set-up call of its
   own and never ends Winsock under a host that uses it too. */
static bool WinsockStart()
{
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

/* Not inherited by processes the host starts, as close-on-exec on Linux. */
static vtlSocket KeepFromChildren(SOCKET socket)
{
    if (socket != INVALID_SOCKET)
        SetHandleInformation((HANDLE)socket, HANDLE_FLAG_INHERIT, 0);
    return (vtlSocket)socket;
}

vtlSocket vtlPlatform_SocketCreate()
{
    if (!WinsockStart())
        return VTL_INVALID_SOCKET;
    SOCKET created = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (created == INVALID_SOCKET) // systems before Windows 7 SP1 refuse the flag
        created = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
    if (created == INVALID_SOCKET) {
        WSACleanup();
        return VTL_INVALID_SOCKET;
    }
    return KeepFromChildren(created);
}

void vtlPlatform_SocketReuseAddress(vtlSocket socket)
{
    // Windows binds a listener's port while old connections on it linger
    // without any option; SO_REUSEADDR would instead let another program
    // bind the same port and take our viewer's connections. Exclusive use
    // forbids exactly that.
    BOOL enable = TRUE;
    setsockopt((SOCKET)socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, (const char*)&enable, sizeof(enable));
}

bool vtlPlatform_SocketBind(vtlSocket socket, uint16_t port, bool localhost_only)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(localhost_only ? INADDR_LOOPBACK : INADDR_ANY);
    return bind((SOCKET)socket, (const sockaddr*)&address, sizeof(address)) == 0;
}

bool vtlPlatform_SocketListen(vtlSocket socket, int backlog) { return listen((SOCKET)socket, backlog) == 0; }

bool vtlPlatform_SocketSetNonBlocking(vtlSocket socket)
{
    u_long enable = 1;
    return ioctlsocket((SOCKET)socket, FIONBIO, &enable) == 0;
}

vtlSocket vtlPlatform_SocketAccept(vtlSocket socket)
{
    if (!WinsockStart())
        return VTL_INVALID_SOCKET;
    SOCKET accepted = accept((SOCKET)socket, nullptr, nullptr);
    // An accepted socket takes the listener's non-blocking mode; it is set
    // again so that a listener left blocking never hands out a blocking one.
    u_long enable = 1;
    if (accepted != INVALID_SOCKET && ioctlsocket(accepted, FIONBIO, &enable) != 0) {
        closesocket(accepted);
        accepted = INVALID_SOCKET;
    }
    if (accepted == INVALID_SOCKET) {
        WSACleanup();
        return VTL_INVALID_SOCKET;
    }
    return KeepFromChildren(accepted);
}

bool vtlPlatform_SocketPoll(vtlSocket socket, vtlSocketReadiness* readiness)
{
    // WSAPoll refuses POLLPRI; out-of-band data is POLLRDBAND here.
    WSAPOLLFD entry = {(SOCKET)socket, POLLRDNORM | POLLRDBAND | POLLWRNORM, 0};
    if (WSAPoll(&entry, 1, 0) == SOCKET_ERROR || (entry.revents & POLLNVAL))
        return false;
    readiness->readable = (entry.revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
    readiness->writable = (entry.revents & (POLLWRNORM | POLLERR)) != 0;
    readiness->urgent = (entry.revents & POLLRDBAND) != 0;
    return true;
}

void vtlPlatform_SocketWaitWritable(vtlSocket socket, uint32_t timeout_ms)
{
    WSAPOLLFD entry = {(SOCKET)socket, POLLWRNORM, 0};
    WSAPoll(&entry, 1, (INT)timeout_ms);
}

static bool WouldBlock(int error) { return error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAEINPROGRESS; }

vtlSocketIo vtlPlatform_SocketSend(vtlSocket socket, const void* data, uint32_t length, uint32_t* count)
{
    // Winsock raises no signal for a reset connection; the send fails.
    *count = 0;
    int capped = length > (uint32_t)INT32_MAX ? INT32_MAX : (int)length;
    int sent = send((SOCKET)socket, (const char*)data, capped, 0);
    if (sent > 0) {
        *count = (uint32_t)sent;
        return VTL_SOCKET_IO_DONE;
    }
    if (sent == SOCKET_ERROR && !WouldBlock(WSAGetLastError()))
        return VTL_SOCKET_IO_FAILED;
    return VTL_SOCKET_IO_WOULD_BLOCK;
}

vtlSocketIo vtlPlatform_SocketReceive(vtlSocket socket, void* data, uint32_t length, uint32_t* count)
{
    // The viewer's sockets are non-blocking, so this returns at once.
    *count = 0;
    int capped = length > (uint32_t)INT32_MAX ? INT32_MAX : (int)length;
    int received = recv((SOCKET)socket, (char*)data, capped, 0);
    if (received > 0) {
        *count = (uint32_t)received;
        return VTL_SOCKET_IO_DONE;
    }
    if (received == 0)
        return VTL_SOCKET_IO_CLOSED;
    return WouldBlock(WSAGetLastError()) ? VTL_SOCKET_IO_WOULD_BLOCK : VTL_SOCKET_IO_FAILED;
}

void vtlPlatform_SocketClose(vtlSocket socket, uint32_t drain_limit)
{
    if (shutdown((SOCKET)socket, SD_SEND) == 0) {
        char scratch[128];
        uint32_t drained = 0;
        int count;
        while (drained < drain_limit && (count = recv((SOCKET)socket, scratch, sizeof(scratch), 0)) > 0)
            drained += (uint32_t)count;
    }
    closesocket((SOCKET)socket);
    WSACleanup();
}

/* ---- Files ---- */

/* The C library's name for the reason a file call failed. */
static int ErrnoFromWindows(DWORD error)
{
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
        return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EIO;
    }
}

FILE* vtlPlatform_FileCreateExclusive(const char* name)
{
    // Names are UTF-8; Windows takes them as UTF-16. CREATE_NEW fails on any
    // existing entry of the name, a link included.
    int wide_length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (wide_length <= 0 || wide_length > 32768) {
        errno = wide_length <= 0 ? EINVAL : ENAMETOOLONG;
        return nullptr;
    }
    wchar_t* wide = (wchar_t*)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)wide_length * sizeof(wchar_t));
    if (wide == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, wide_length);
    HANDLE handle = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD create_error = GetLastError();
    HeapFree(GetProcessHeap(), 0, wide);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ErrnoFromWindows(create_error);
        return nullptr;
    }
    int descriptor = _open_osfhandle((intptr_t)handle, _O_WRONLY | _O_BINARY);
    if (descriptor == -1) {
        CloseHandle(handle);
        errno = EMFILE;
        return nullptr;
    }
    FILE* file = _fdopen(descriptor, "wb");
    if (file == nullptr) {
        int error = errno;
        _close(descriptor); // also closes the handle
        errno = error;
    }
    return file;
}

bool vtlPlatform_FileWrite(FILE* file, const void* data, uint32_t size, uint32_t* written, int* error)
{
    // WriteFile, not the stream: its result says exactly how much reached
    // the file, and it writes at the position the descriptor shares.
    HANDLE handle = (HANDLE)_get_osfhandle(_fileno(file));
    const uint8_t* bytes = (const uint8_t*)data;
    *written = 0;
    while (*written < size) {
        DWORD count = 0;
        if (!WriteFile(handle, bytes + *written, size - *written, &count, nullptr)) {
            *error = ErrnoFromWindows(GetLastError());
            return false;
        }
        if (count == 0) {
            *error = ENOSPC;
            return false;
        }
        *written += (uint32_t)count;
    }
    return true;
}

bool vtlPlatform_FileReserve(FILE* file, uint64_t offset, uint64_t length)
{
    if (offset > (uint64_t)INT64_MAX || length > (uint64_t)INT64_MAX - offset) {
        errno = EFBIG;
        return false;
    }
    // The allocation size covers the reservation without moving the end of
    // the file; Windows gives back what lies past the end when it closes.
    FILE_ALLOCATION_INFO allocation;
    allocation.AllocationSize.QuadPart = (LONGLONG)(offset + length);
    HANDLE handle = (HANDLE)_get_osfhandle(_fileno(file));
    if (!SetFileInformationByHandle(handle, FileAllocationInfo, &allocation, sizeof(allocation))) {
        errno = ErrnoFromWindows(GetLastError());
        return false;
    }
    return true;
}

void vtlPlatform_FileTruncate(FILE* file, uint64_t size)
{
    int descriptor = _fileno(file);
    HANDLE handle = (HANDLE)_get_osfhandle(descriptor);
    LARGE_INTEGER position;
    position.QuadPart = (LONGLONG)size;
    if (!SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) || !SetEndOfFile(handle))
        return;
    // Setting the end leaves a larger allocation standing; this gives it back.
    FILE_ALLOCATION_INFO allocation;
    allocation.AllocationSize.QuadPart = (LONGLONG)size;
    SetFileInformationByHandle(handle, FileAllocationInfo, &allocation, sizeof(allocation));
    _lseeki64(descriptor, (__int64)size, SEEK_SET);
}

bool vtlPlatform_FileErrorIsDiskFull(int error) { return error == ENOSPC; }

// Windows has no per-process file-size limit.
uint64_t vtlPlatform_FileSizeLimit() { return UINT64_MAX; }
