/*
 * The part of the platform interface (platform.h) that Linux and macOS
 * share word for word: POSIX threads, keys, mutexes, the socket calls
 * after a connection's creation, and the log file's writes, truncation and
 * size limit. Built with platform_linux.cpp or platform_macos.cpp, which
 * hold what differs; nothing here may depend on which one.
 */
#include "vantrel/platform/platform.h"

#include <errno.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

/* ---- Threads ---- */

bool vtlPlatform_ThreadCreate(vtlThreadHandle* handle, vtlThreadEntry entry, void* argument)
{
    return pthread_create(handle, nullptr, entry, argument) == 0;
}

void vtlPlatform_ThreadJoin(vtlThreadHandle handle) { pthread_join(handle, nullptr); }

vtlThreadHandle vtlPlatform_ThreadSelf() { return pthread_self(); }

bool vtlPlatform_ThreadEqual(vtlThreadHandle a, vtlThreadHandle b) { return pthread_equal(a, b); }

bool vtlPlatform_GetThreadName(char* name, uint32_t size)
{
    // A thread that never set a name of its own has the one it inherited
    // from its creator on Linux (the process name for the main thread), and
    // an empty one on macOS.
    if (size == 0 || pthread_getname_np(pthread_self(), name, size) != 0) {
        if (size != 0)
            name[0] = 0;
        return false;
    }
    return name[0] != 0;
}

/* ---- Processes ---- */

uint32_t vtlPlatform_ProcessId() { return (uint32_t)getpid(); }

// A later fork never calls into unmapped code: glibc takes the handler back
// when the library that registered it is unloaded, and dyld never unloads a
// library that has thread-local variables, as this one does.
void vtlPlatform_OnForkInChild(void (*handler)()) { pthread_atfork(nullptr, nullptr, handler); }

/* ---- Pages ---- */

void* vtlPlatform_AllocPages(uint32_t size)
{
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void vtlPlatform_FreePages(void* pages, uint32_t size)
{
    if (pages != nullptr)
        munmap(pages, size);
}

/* ---- Thread-local-storage keys ---- */

void vtlPlatform_TlsDelete(vtlTlsKey key) { pthread_key_delete((pthread_key_t)key); }

/* ---- Mutexes ---- */

void vtlMutex_Constructor(vtlMutex* mutex) { pthread_mutex_init(mutex, nullptr); }

void vtlMutex_Destructor(vtlMutex* mutex) { pthread_mutex_destroy(mutex); }

/* ---- Sockets ---- */

void vtlPlatform_SocketReuseAddress(vtlSocket socket)
{
    int enable = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &enable, sizeof(enable));
}

bool vtlPlatform_SocketListen(vtlSocket socket, int backlog) { return listen(socket, backlog) == 0; }

bool vtlPlatform_SocketPoll(vtlSocket socket, vtlSocketReadiness* readiness)
{
    // poll, not select: select cannot watch a descriptor numbered FD_SETSIZE
    // (1024) or above, which a host program with many open files easily
    // hands out, and writing one into an fd_set corrupts the stack.
    pollfd entry = {socket, POLLIN | POLLOUT | POLLPRI, 0};
    if (poll(&entry, 1, 0) == -1 || (entry.revents & POLLNVAL))
        return false;
    readiness->readable = (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    readiness->writable = (entry.revents & (POLLOUT | POLLERR)) != 0;
    readiness->urgent = (entry.revents & POLLPRI) != 0;
    return true;
}

void vtlPlatform_SocketWaitWritable(vtlSocket socket, uint32_t timeout_ms)
{
    pollfd entry = {socket, POLLOUT, 0};
    poll(&entry, 1, (int)timeout_ms);
}

vtlSocketIo vtlPlatform_SocketReceive(vtlSocket socket, void* data, uint32_t length, uint32_t* count)
{
    *count = 0;
    ssize_t received;
    do
        received = recv(socket, data, length, MSG_DONTWAIT);
    while (received == -1 && errno == EINTR);
    if (received > 0) {
        *count = (uint32_t)received;
        return VTL_SOCKET_IO_DONE;
    }
    if (received == 0)
        return VTL_SOCKET_IO_CLOSED;
    return errno == EAGAIN || errno == EWOULDBLOCK ? VTL_SOCKET_IO_WOULD_BLOCK : VTL_SOCKET_IO_FAILED;
}

void vtlPlatform_SocketClose(vtlSocket socket, uint32_t drain_limit)
{
    if (shutdown(socket, SHUT_WR) == 0) {
        uint8_t scratch[128];
        uint32_t drained = 0;
        ssize_t count;
        while (drained < drain_limit && (count = recv(socket, scratch, sizeof(scratch), 0)) > 0)
            drained += (uint32_t)count;
    }
    close(socket);
}

/* ---- Files ---- */

bool vtlPlatform_FileWrite(FILE* file, const void* data, uint32_t size, uint32_t* written, int* error)
{
    // write(2), not the stream: its result says exactly how much reached the file.
    int descriptor = fileno(file);
    const uint8_t* bytes = (const uint8_t*)data;
    *written = 0;
    while (*written < size) {
        ssize_t count = write(descriptor, bytes + *written, size - *written);
        if (count > 0) {
            *written += (uint32_t)count;
        } else if (count == -1 && errno == EINTR) {
            continue;
        } else {
            *error = count == -1 ? errno : ENOSPC;
            return false;
        }
    }
    return true;
}

void vtlPlatform_FileTruncate(FILE* file, uint64_t size)
{
    // Also at the file's own size, ftruncate frees the blocks reserved past
    // its end (by fallocate(FALLOC_FL_KEEP_SIZE) on ext4 and tmpfs; by
    // F_PREALLOCATE on macOS); closing the file would keep them.
    int descriptor = fileno(file);
    if (ftruncate(descriptor, (off_t)size) == 0)
        lseek(descriptor, (off_t)size, SEEK_SET);
}

bool vtlPlatform_FileErrorIsDiskFull(int error) { return error == ENOSPC || error == EDQUOT; }

uint64_t vtlPlatform_FileSizeLimit()
{
    rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return (uint64_t)limit.rlim_cur;
}
