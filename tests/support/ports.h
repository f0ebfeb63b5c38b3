/*
 * Loopback ports for tests, end-to-end programs and benchmarks that run many
 * at once on one machine. A port that was free a moment ago can be taken by
 * another process before the profiler binds it, so nothing here hands out a
 * port and hopes: the bind itself is retried on a new port while it fails,
 * a bounded number of times, and giving up says so on standard error.
 * Ports come from below the range the kernel gives outgoing connections, so
 * a viewer's connection elsewhere on the machine never takes one.
 * C and C++; callable from any thread; never touches the settings except
 * through TestPort_CreateInstance.
 */
#ifndef VANTREL_TESTS_SUPPORT_PORTS_H
#define VANTREL_TESTS_SUPPORT_PORTS_H

#include <stdint.h>

#include "vantrel/core/vantrel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How many ports a retried bind tries before it gives up. */
#define TEST_PORT_ATTEMPTS 20

/* A port nothing holds on any local address right now (0 if none was found). */
uint16_t TestPort_Pick(void);

/* Calls attempt(port, context) on picked ports until it returns anything but
   VTL_ERROR_SOCKET_SETUP_FAILED (the port was taken) or TEST_PORT_ATTEMPTS
   ports were tried; returns its last result. Giving up is printed with the
   calling thread's last-error text and what names the caller. */
vtlError TestPort_Retry(const char* what, vtlError (*attempt)(uint16_t port, void* context), void* context);

/* _vtl_CreateGlobalInstance with the settings as they are, on a retried port
   (left in _vtl_Settings()->port). */
vtlError TestPort_CreateInstance(Vantrel** instance);

#ifdef __cplusplus
}

#include <type_traits>

/* TestPort_Retry for any callable taking the port and returning a vtlError. */
template <typename Attempt> vtlError TestPort_RetryWith(const char* what, Attempt&& attempt)
{
    using Callable = std::remove_reference_t<Attempt>;
    return TestPort_Retry(
        what, [](uint16_t port, void* context) { return (*(Callable*)context)(port); }, (void*)&attempt);
}
#endif

#endif
