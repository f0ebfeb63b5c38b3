// The retried bind that every test, end-to-end program and benchmark gets
// its port from: a port taken between the pick and the bind is replaced by
// another, and a bind that keeps failing gives up loudly.
#include <gtest/gtest.h>

#include <set>

#include "support/ports.h"
#include "vantrel/viewer/tcp_socket.h"

namespace {

unsigned FirstEphemeralPort()
{
    unsigned first = 0, last = 0;
    FILE* range = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
    EXPECT_NE(range, nullptr);
    EXPECT_EQ(fscanf(range, "%u %u", &first, &last), 2);
    fclose(range);
    return first;
}

TEST(TestPort, PicksDifferentPortsBelowTheRangeOfOutgoingConnections)
{
    std::set<uint16_t> ports;
    for (int i = 0; i < 20; i++) {
        uint16_t port = TestPort_Pick();
        ASSERT_NE(port, 0);
        EXPECT_LT(port, FirstEphemeralPort());
        ports.insert(port);
    }
    EXPECT_GT(ports.size(), 15u) << "picks are spread, so that parallel programs rarely meet";
}

// Another program takes the picked port before the listener binds it: the
// attempt fails as the profiler's own bind would, and the next port serves.
TEST(TestPort, APortTakenBeforeTheBindIsReplaced)
{
    _vtl_Settings();
    TCPSocket* intruder = TCPSocket_Create();
    TCPSocket* listener = TCPSocket_Create();
    std::vector<uint16_t> tried;
    vtlError error = TestPort_RetryWith("the listener", [&](uint16_t port) {
        tried.push_back(port);
        if (tried.size() == 1) // should a third program hold it already, it is taken all the same
            TCPSocket_RunServer(intruder, port, VTL_FALSE, VTL_TRUE);
        return TCPSocket_RunServer(listener, port, VTL_FALSE, VTL_TRUE);
    });
    EXPECT_EQ(error, VTL_ERROR_NONE);
    ASSERT_EQ(tried.size(), 2u);
    EXPECT_NE(tried[0], tried[1]);
    TCPSocket_Destroy(listener);
    TCPSocket_Destroy(intruder);
}

TEST(TestPort, GivesUpAfterItsAttemptsAndSaysWhy)
{
    int attempts = 0;
    testing::internal::CaptureStderr();
    vtlError error = TestPort_RetryWith("the always-refused listener", [&](uint16_t) {
        attempts++;
        return (vtlError)VTL_ERROR_SOCKET_SETUP_FAILED;
    });
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, VTL_ERROR_SOCKET_SETUP_FAILED);
    EXPECT_EQ(attempts, TEST_PORT_ATTEMPTS);
    EXPECT_NE(said.find("the always-refused listener: no port could be bound in 20 attempts"), std::string::npos)
        << said;
}

TEST(TestPort, OtherFailuresAreNotRetried)
{
    int attempts = 0;
    vtlError error = TestPort_RetryWith("an allocation", [&](uint16_t) {
        attempts++;
        return (vtlError)VTL_ERROR_OUT_OF_MEMORY;
    });
    EXPECT_EQ(error, VTL_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(attempts, 1);
}

} // namespace
