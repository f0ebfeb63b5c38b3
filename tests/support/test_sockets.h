/*
 * The few socket calls the tests' own clients and port helper make, under
 * one set of names on Linux and on Windows (Winsock), so that the same test
 * clients run against the profiler on both. Plain inline functions; any
 * thread. Winsock is started once, before main, for the whole test program.
 */
#ifndef VANTREL_TESTS_SUPPORT_TEST_SOCKETS_H
#define VANTREL_TESTS_SUPPORT_TEST_SOCKETS_H

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>

typedef SOCKET TestSocket;
#define TEST_INVALID_SOCKET INVALID_SOCKET
/* Winsock raises no signal on a reset connection; its sockets are made
   uninheritable apart from socket(). */
#define TEST_SEND_FLAGS     0
#define TEST_SOCKET_CLOEXEC 0
typedef WSAPOLLFD TestPollEntry;

static inline int TestSocket_Poll(TestPollEntry* entries, unsigned count, int timeout_ms)
{
    return WSAPoll(entries, count, timeout_ms);
}
static inline void TestSocket_Close(TestSocket socket) { closesocket(socket); }
/* Reference-counted by Winsock; the program never gives its reference back. */
static inline int TestSockets_Start(void)
{
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

typedef int TestSocket;
#define TEST_INVALID_SOCKET (-1)
#define TEST_SEND_FLAGS     MSG_NOSIGNAL
#define TEST_SOCKET_CLOEXEC SOCK_CLOEXEC
typedef struct pollfd TestPollEntry;

static inline int TestSocket_Poll(TestPollEntry* entries, unsigned count, int timeout_ms)
{
    return poll(entries, count, timeout_ms);
}
static inline void TestSocket_Close(TestSocket socket) { close(socket); }
static inline int TestSockets_Start(void) { return 1; }
#endif

#endif
