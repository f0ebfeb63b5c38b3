/*
 * The system calls of the recorder's WebSocket client (web_socket_client.cpp),
 * under one set of names on POSIX systems and on Windows (Winsock): a
 * non-blocking stream socket that no program the tool starts inherits,
 * bounded waits for it, the system's error codes and their texts, and
 * unpredictable bytes. Main thread; inline, no state beyond Winsock's own.
 */
#ifndef VANTREL_TOOLS_CAPTURE_CLIENT_SOCKET_H
#define VANTREL_TOOLS_CAPTURE_CLIENT_SOCKET_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

typedef intptr_t ClientSocket;
static const ClientSocket kNoClientSocket = -1;

#if defined(_WIN32)

typedef WSAPOLLFD ClientSocketPoll;

/* Winsock is started once for the tool and never stopped: the process ends with it. */
inline bool ClientSocket_Start()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
inline int ClientSocket_LastError() { return WSAGetLastError(); }
inline bool ClientSocket_IsRetry(int code) { return code == WSAEWOULDBLOCK || code == WSAEINTR; }
/* A non-blocking connect that goes on in the background. */
inline bool ClientSocket_IsConnecting(int code) { return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS; }
inline bool ClientSocket_IsReset(int code) { return code == WSAECONNRESET || code == WSAECONNABORTED; }
inline const int kClientSocketTimedOut = WSAETIMEDOUT;
inline std::string ClientSocket_ErrorText(int code)
{
    char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, (DWORD)code, 0,
                                  text, sizeof(text), nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.'))
        length--;
    return length > 0 ? std::string(text, length) : "error " + std::to_string(code);
}
inline ClientSocket ClientSocket_Open(int family, int type, int protocol)
{
    SOCKET created = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (created == INVALID_SOCKET)
        return kNoClientSocket;
    u_long enable = 1;
    if (ioctlsocket(created, FIONBIO, &enable) != 0) {
        closesocket(created);
        return kNoClientSocket;
    }
    return (ClientSocket)created;
}
inline void ClientSocket_Close(ClientSocket socket) { closesocket((SOCKET)socket); }
inline int ClientSocket_Wait(ClientSocketPoll* entry, int timeout_ms) { return WSAPoll(entry, 1, timeout_ms); }
inline ClientSocketPoll ClientSocket_Entry(ClientSocket socket, short events)
{
    return ClientSocketPoll{(SOCKET)socket, events, 0};
}
inline long ClientSocket_Send(ClientSocket socket, const uint8_t* data, size_t length)
{
    return send((SOCKET)socket, (const char*)data, length > 0x7FFFFFFF ? 0x7FFFFFFF : (int)length, 0);
}
inline long ClientSocket_Receive(ClientSocket socket, uint8_t* data, size_t length)
{
    return recv((SOCKET)socket, (char*)data, length > 0x7FFFFFFF ? 0x7FFFFFFF : (int)length, 0);
}
inline bool ClientSocket_RandomBytes(uint8_t* out, size_t count)
{
    return BCryptGenRandom(nullptr, out, (ULONG)count, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

#else

typedef pollfd ClientSocketPoll;

inline bool ClientSocket_Start() { return true; }
inline int ClientSocket_LastError() { return errno; }
inline bool ClientSocket_IsRetry(int code) { return code == EAGAIN || code == EWOULDBLOCK || code == EINTR; }
inline bool ClientSocket_IsConnecting(int code) { return code == EINPROGRESS; }
inline bool ClientSocket_IsReset(int code) { return code == ECONNRESET; }
inline const int kClientSocketTimedOut = ETIMEDOUT;
inline std::string ClientSocket_ErrorText(int code) { return strerror(code); }
inline ClientSocket ClientSocket_Open(int family, int type, int protocol)
{
    int fd = socket(family, type, protocol);
    if (fd < 0)
        return kNoClientSocket;
    // Set apart from the socket's creation, which not every system can
    // combine with it: the tool runs no other program meanwhile.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}
inline void ClientSocket_Close(ClientSocket socket) { close((int)socket); }
inline int ClientSocket_Wait(ClientSocketPoll* entry, int timeout_ms) { return poll(entry, 1, timeout_ms); }
inline ClientSocketPoll ClientSocket_Entry(ClientSocket socket, short events)
{
    return ClientSocketPoll{(int)socket, events, 0};
}
/* MSG_NOSIGNAL: a vanished server is an error result, not a signal. */
inline long ClientSocket_Send(ClientSocket socket, const uint8_t* data, size_t length)
{
#if defined(MSG_NOSIGNAL)
    return send((int)socket, data, length, MSG_NOSIGNAL);
#else
    return send((int)socket, data, length, 0);
#endif
}
inline long ClientSocket_Receive(ClientSocket socket, uint8_t* data, size_t length)
{
    return recv((int)socket, data, length, 0);
}
inline bool ClientSocket_RandomBytes(uint8_t* out, size_t count) { return getentropy(out, count) == 0; }

#endif

#endif
