/*
 * The retried bind of ports.h. Candidates are random ports below the
 * kernel's range for outgoing connections (or, where that range leaves too
 * few below it, ports the kernel picks), each checked by binding it once
 * without address reuse, which also skips ports that connections in
 * TIME_WAIT still hold. Any thread; keeps no state.
 */
#if defined(_WIN32)
#define _CRT_RAND_S /* rand_s, the system's random numbers */
#include <stdlib.h>
#else
#include <sys/random.h>
#endif
#include "support/ports.h"

#include <stdio.h>

#include "support/test_sockets.h"

enum { kLowestPort = 20000, kCandidates = 200 };

/* The first port the kernel may give an outgoing connection. */
static unsigned FirstEphemeralPort(void)
{
#if defined(_WIN32)
    return 49152; /* Windows's default dynamic range (Wine uses the host's) */
#endif
    unsigned first = 32768, last = 60999;
    FILE* range = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
    if (range != NULL) {
        if (fscanf(range, "%u %u", &first, &last) != 2)
            first = 32768;
        fclose(range);
    }
    return first;
}

/* Binds port (0: the kernel chooses) on every local address; the port bound, or 0. */
static uint16_t BindOnce(uint16_t port)
{
    struct sockaddr_in address = {0};
    socklen_t length = sizeof(address);
    uint16_t bound = 0;
    if (!TestSockets_Start())
        return 0;
    TestSocket fd = socket(AF_INET, SOCK_STREAM | TEST_SOCKET_CLOEXEC, 0);
    if (fd == TEST_INVALID_SOCKET)
        return 0;
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (bind(fd, (struct sockaddr*)&address, sizeof(address)) == 0 &&
        getsockname(fd, (struct sockaddr*)&address, &length) == 0)
        bound = ntohs(address.sin_port);
    TestSocket_Close(fd);
    return bound;
}

uint16_t TestPort_Pick(void)
{
    unsigned first = FirstEphemeralPort();
    if (first < kLowestPort + 1000)
        return BindOnce(0);
    for (int i = 0; i < kCandidates; i++) {
        uint32_t random = 0;
#if defined(_WIN32)
        unsigned int drawn = 0;
        if (rand_s(&drawn) != 0)
            break;
        random = drawn;
#else
        if (getrandom(&random, sizeof(random), 0) != (ssize_t)sizeof(random))
            break;
#endif
        uint16_t port = BindOnce((uint16_t)(kLowestPort + random % (first - kLowestPort)));
        if (port != 0)
            return port;
    }
    return BindOnce(0);
}

vtlError TestPort_Retry(const char* what, vtlError (*attempt)(uint16_t port, void* context), void* context)
{
    vtlError error = VTL_ERROR_SOCKET_SETUP_FAILED;
    uint16_t port = 0;
    for (int i = 0; i < TEST_PORT_ATTEMPTS && error == VTL_ERROR_SOCKET_SETUP_FAILED; i++) {
        port = TestPort_Pick();
        if (port != 0)
            error = attempt(port, context);
    }
    if (error == VTL_ERROR_SOCKET_SETUP_FAILED)
        fprintf(stderr, "%s: no port could be bound in %d attempts (the last, %u: %s)\n", what, TEST_PORT_ATTEMPTS,
                (unsigned)port, vtl_GetLastErrorMessage());
    return error;
}

static vtlError CreateOn(uint16_t port, void* instance)
{
    _vtl_Settings()->port = port;
    return _vtl_CreateGlobalInstance((Vantrel**)instance);
}

vtlError TestPort_CreateInstance(Vantrel** instance)
{
    return TestPort_Retry("creating the profiler instance", CreateOn, instance);
}
