// TCP sockets over loopback: binding conflicts, the loopback-only switch,
// polling, accepting, the send and receive time-outs, a reset peer (no
// SIGPIPE), descriptors above FD_SETSIZE and a bounded close.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/blocking_receive.h"
#include "support/ports.h"
#include "support/raw_client.h"
#include "vantrel/viewer/tcp_socket.h"

namespace {

// Exercises the TCPSocket functions over real loopback connections, with RawClient playing the
// peer. Each test starts with listener_ as a record that has no descriptor yet; Listen gives it a
// port, and Connect adds an accepted connection_ whose other end is client_. Accepting and polling
// do not wait, so the tests repeat them until a connection or data shows up, and they check the
// timed calls against the clock. TearDown compares the number of open descriptors with the count
// from SetUp, so a test has to release whatever it opens itself.
class TcpSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        _vtl_Settings();
        // Restores the default action because an ignored SIGPIPE would let the reset test pass
        // even if a send raised the signal.
        signal(SIGPIPE, SIG_DFL); // a raised SIGPIPE ends the test program
        // Counted before the listener exists, so that a descriptor left behind by any later step
        // shows up in TearDown.
        descriptors_ = CountOpenDescriptors();
        listener_ = TCPSocket_Create();
        ASSERT_NE(listener_, nullptr);
    }

    void TearDown() override
    {
        // Still null in tests that never connect, so this relies on TCPSocket_Destroy accepting
        // null.
        TCPSocket_Destroy(connection_);
        TCPSocket_Destroy(listener_);
        // Closed by hand because the member's destructor runs only after TearDown, too late for
        // the count below.
        client_.Close();
        EXPECT_EQ(CountOpenDescriptors(), descriptors_) << "every descriptor is closed";
    }

    /* Listens on a newly bound port (port_); with localhost_only, 127.0.0.1 alone. */
    void Listen(TCPSocket* listener, vtlBool localhost_only = VTL_TRUE)
    {
        // A fatal assertion in a helper ends only the helper; the test that called it goes on.
        ASSERT_EQ(TestPort_RetryWith("the listening socket",
                                     [&](uint16_t port) {
                                         // Stored on every try, so after a success port_ is the
                                         // port that was really bound.
                                         port_ = port;
                                         return TCPSocket_RunServer(listener, port, VTL_FALSE, localhost_only);
                                     }),
                  VTL_ERROR_NONE);
    }
    void Listen() { Listen(listener_); }

    /* A connected pair: client_ on the test side, connection_ accepted. */
    void Connect()
    {
        Listen();
        ASSERT_TRUE(client_.Connect(port_));
        // An accept with nothing pending succeeds and leaves the pointer null, so null means "try
        // again" while an error ends the loop at once.
        for (int i = 0; i < 1000 && connection_ == nullptr; i++)
            ASSERT_EQ(TCPSocket_AcceptConnection(listener_, &connection_), VTL_ERROR_NONE);
        ASSERT_NE(connection_, nullptr);
    }

    /* Fills the connection's send path until the kernel takes nothing more. */
    void FillSendBuffer()
    {
        std::string block(1 << 16, 'x');
        // Ends because the accepted socket is non-blocking: with its buffers full, send returns -1
        // instead of waiting. This holds only while the client reads nothing.
        while (send(connection_->socket, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
        }
        ASSERT_FALSE(TCPSocket_PollStatus(connection_).can_write);
    }

    int descriptors_ = 0;
    uint16_t port_ = 0;
    TCPSocket* listener_ = nullptr;
    // Owned by the fixture. A test that destroys it early must set it back to null, or TearDown
    // would destroy it a second time.
    TCPSocket* connection_ = nullptr;
    RawClient client_;
};

TEST_F(TcpSocketTest, BindingAPortHeldElsewhereFailsAndLeavesNoDescriptor)
{
    // A local record, which the fixture does not know, so the test destroys it itself.
    TCPSocket* holder = TCPSocket_Create();
    Listen(holder);
    EXPECT_EQ(TCPSocket_RunServer(listener_, port_, VTL_FALSE, VTL_TRUE), VTL_ERROR_SOCKET_SETUP_FAILED);
    EXPECT_STREQ(vtl_GetLastErrorMessage(), "Can't bind a socket for the server");
    // -1 marks a record without a descriptor; the failed bind must not leave its socket open.
    EXPECT_EQ(listener_->socket, -1);
    TCPSocket_Destroy(holder);
}

TEST_F(TcpSocketTest, LoopbackOnlyRefusesOtherAddresses)
{
    for (vtlBool localhost_only : {VTL_TRUE, VTL_FALSE}) {
        TCPSocket* listener = TCPSocket_Create();
        Listen(listener, localhost_only);
        RawClient on_loopback, elsewhere;
        EXPECT_TRUE(on_loopback.Connect(port_, "127.0.0.1"));
        // 127.0.0.2 is another address of this machine, outside 127.0.0.1.
        EXPECT_EQ(elsewhere.Connect(port_, "127.0.0.2"), !localhost_only) << "localhost_only " << localhost_only;
        TCPSocket_Destroy(listener);
    }
}

TEST_F(TcpSocketTest, PollingARecordWithoutDescriptorIsInvalid)
{
    // The record is fresh from TCPSocket_Create and was never given to TCPSocket_RunServer, so it
    // has no descriptor to poll.
    SocketStatus status = TCPSocket_PollStatus(listener_);
    EXPECT_EQ(status.error_state, VTL_ERROR_SOCKET_INVALID);
    EXPECT_FALSE(status.can_read);
    EXPECT_FALSE(status.can_write);
}

TEST_F(TcpSocketTest, AcceptingWithNothingPendingGivesNoClient)
{
    Listen();
    // Any non-null value will do, as it is never dereferenced; starting from null could not show
    // that the call writes the pointer.
    TCPSocket* client = (TCPSocket*)&client_; // overwritten with null
    EXPECT_EQ(TCPSocket_AcceptConnection(listener_, &client), VTL_ERROR_NONE);
    EXPECT_EQ(client, nullptr);
}

TEST_F(TcpSocketTest, AcceptedConnectionIsNonBlocking)
{
    Connect();
    // Linux does not pass the listener's flags on to an accepted socket, so they have to be set on
    // each connection. F_GETFL and F_GETFD read two separate sets of flags.
    EXPECT_NE(fcntl(connection_->socket, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(connection_->socket, F_GETFD) & FD_CLOEXEC, 0) << "not inherited by child processes";
    EXPECT_NE(fcntl(listener_->socket, F_GETFD) & FD_CLOEXEC, 0);
    SocketStatus status = TCPSocket_PollStatus(connection_);
    EXPECT_TRUE(status.can_write);
    EXPECT_FALSE(status.can_read);
    EXPECT_EQ(status.error_state, VTL_ERROR_NONE);
}

TEST_F(TcpSocketTest, SendDeliversEveryByteAndZeroLengthSucceeds)
{
    Connect();
    // Succeeds because the connection has room; with a full send buffer even a zero-length send
    // times out, as the next test shows.
    EXPECT_EQ(TCPSocket_Send(connection_, "", 0, 10), VTL_ERROR_NONE);
    EXPECT_EQ(TCPSocket_Send(connection_, "hello", 5, 10), VTL_ERROR_NONE);
    EXPECT_EQ(client_.Receive(5), "hello");
}

TEST_F(TcpSocketTest, SendToAPeerThatNeverReadsTimesOut)
{
    Connect();
    FillSendBuffer();
    // Length 0 is included because the send waits for the socket to become writable before the
    // length matters.
    for (uint32_t length : {0u, 100u}) {
        uint64_t start = NowMs();
        EXPECT_EQ(TCPSocket_Send(connection_, std::string(100, 'y').data(), length, 50), VTL_ERROR_SEND_TIMEOUT);
        uint64_t elapsed = NowMs() - start;
        // The lower bound is the time-out passed in; the upper one leaves ample room for a slow
        // machine.
        EXPECT_GE(elapsed, 50u);
        EXPECT_LT(elapsed, 1000u);
        EXPECT_STREQ(vtl_GetLastErrorMessage(), "Timed out trying to send data");
    }
}

// Waiting for a viewer that takes nothing must leave the worker's core to
// the program: the send sleeps until there is room, it does not spin.
TEST_F(TcpSocketTest, SendToAFullSocketSleepsInsteadOfSpinning)
{
    Connect();
    FillSendBuffer();
    timespec before, after;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    EXPECT_EQ(TCPSocket_Send(connection_, std::string(100, 'y').data(), 100, 300), VTL_ERROR_SEND_TIMEOUT);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    const double busy_ms = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_LT(busy_ms, 100.0) << "a 300 ms wait kept the thread busy for " << busy_ms << " ms";
}

// A send must keep moving at 32 KiB in every 2 s, not only move now and
// then: a reader that takes a little just often enough never to stall (its
// receive buffer, set before it connects, so small that each read opens the
// window a little) is stopped within a window or two, and honest readers,
// slow ones too, get every byte. A small send buffer makes the reader's
// pace the send's.
TEST_F(TcpSocketTest, ASendMustKeepMovingAtARate)
{
    struct Case {
        const char* what;
        int receive_buffer; // the reader's, before it connects
        size_t piece;       // bytes the reader takes at a time
        int pause_ms;       // between its reads
        uint32_t length;    // of the send
        bool completes;
    };
    const Case cases[] = {
        {"2 KiB every 400 ms through a small window (5 KiB/s)", 1, 2048, 400, 1u << 20, false},
        {"a byte every half second", 1, 1, 500, 1u << 20, false},
        {"64 KiB every 100 ms", 65536, 65536, 100, 2u << 20, true},
        {"8 KiB every 200 ms (40 KiB/s)", 65536, 8192, 200, 128u << 10, true},
    };
    Listen();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        int reader = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(reader, 0);
        setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &test.receive_buffer, sizeof(test.receive_buffer));
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(reader, (sockaddr*)&address, sizeof(address)), 0);
        TCPSocket* connection = nullptr;
        for (int i = 0; i < 1000 && connection == nullptr; i++)
            ASSERT_EQ(TCPSocket_AcceptConnection(listener_, &connection), VTL_ERROR_NONE);
        ASSERT_NE(connection, nullptr);
        int send_buffer = 4096;
        setsockopt(connection->socket, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof(send_buffer));

        std::atomic<bool> done{false};
        std::thread reading([&] {
            std::vector<char> piece(test.piece);
            while (!done.load()) {
                recv(reader, piece.data(), piece.size(), MSG_DONTWAIT);
                std::this_thread::sleep_for(std::chrono::milliseconds(test.pause_ms));
            }
        });
        std::string data(test.length, 'r');
        const SendLimits limits = {20000, 500, nullptr};
        uint32_t sent = 0;
        uint64_t start = NowMs();
        vtlError error = TCPSocket_SendCounted(connection, data.data(), test.length, &limits, &sent);
        uint64_t elapsed = NowMs() - start;
        done = true;
        reading.join();
        close(reader);
        TCPSocket_Destroy(connection);
        if (test.completes) {
            EXPECT_EQ(error, VTL_ERROR_NONE) << "after " << elapsed << " ms, " << sent << " bytes sent";
            EXPECT_EQ(sent, test.length);
        } else {
            EXPECT_EQ(error, VTL_ERROR_SEND_TIMEOUT);
            EXPECT_LT(elapsed, 2u * TCP_SEND_RATE_WINDOW_MS + 1000u) << "held the send for " << elapsed << " ms";
        }
    }
}

TEST_F(TcpSocketTest, ReceiveReportsNoDataAtOnceAndAShortArrivalAfterTwentyMilliseconds)
{
    Connect();
    char bytes[8];
    uint64_t start = NowMs();
    EXPECT_EQ(TCPSocket_Receive(connection_, bytes, 8), VTL_ERROR_NO_DATA);
    EXPECT_LT(NowMs() - start, 100u);

    ASSERT_TRUE(client_.Send("abc"));
    // Waits for the bytes first, so that the receive below starts with data present and does not
    // report VTL_ERROR_NO_DATA.
    while (!TCPSocket_PollStatus(connection_).can_read) {
    }
    uint32_t received = 0;
    start = NowMs();
    // Three of the eight bytes are there: the call waits 20 ms for the rest, then gives up but
    // still stores and counts the three.
    EXPECT_EQ(TCPSocket_ReceiveCounted(connection_, bytes, 8, &received), VTL_ERROR_RECEIVE_TIMEOUT);
    uint64_t elapsed = NowMs() - start;
    EXPECT_GE(elapsed, 20u);
    EXPECT_LT(elapsed, 1000u);
    EXPECT_EQ(received, 3u);
    EXPECT_EQ(std::string(bytes, 3), "abc");
}

// The second piece comes from another thread a millisecond after the first,
// inside the 20 ms a receive waits for more. A machine too loaded to run that
// thread in time makes the receive give up with the first piece, as it must;
// that attempt proves nothing, so it is made again on a new connection, for
// up to 20 seconds.
TEST_F(TcpSocketTest, ReceiveGathersBytesThatArriveInPieces)
{
    Listen();
    const uint64_t deadline = NowMs() + 20000;
    int attempts = 0;
    while (NowMs() < deadline) {
        attempts++;
        // A new client for each attempt keeps a late "cd" from reaching the next attempt's
        // connection.
        RawClient client;
        TCPSocket* connection = nullptr;
        ASSERT_TRUE(client.Connect(port_));
        for (int i = 0; i < 1000 && connection == nullptr; i++)
            ASSERT_EQ(TCPSocket_AcceptConnection(listener_, &connection), VTL_ERROR_NONE);
        ASSERT_NE(connection, nullptr);
        ASSERT_TRUE(client.Send("ab"));
        std::thread late([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            client.Send("cd");
        });
        while (!TCPSocket_PollStatus(connection).can_read) {
        }
        char bytes[4] = {};
        uint32_t received = 0;
        // The result is only stored here and checked after the join: an assertion that returned
        // with the thread still joinable would end the program.
        vtlError error = TCPSocket_ReceiveCounted(connection, bytes, 4, &received);
        late.join();
        TCPSocket_Destroy(connection);
        if (error == VTL_ERROR_NONE) {
            EXPECT_EQ(std::string(bytes, 4), "abcd");
            return;
        }
        // Giving up too early is the only failure that earns another attempt; any other error
        // fails the test.
        ASSERT_EQ(error, VTL_ERROR_RECEIVE_TIMEOUT);
        ASSERT_EQ(std::string(bytes, received), "ab") << "a receive that gives up keeps what it had";
    }
    FAIL() << "no receive gathered the second piece in " << attempts << " attempts";
}

TEST_F(TcpSocketTest, WritingToAResetConnectionFailsWithoutASignal)
{
    Connect();
    client_.Reset();
    // The first send may still be taken by the kernel; the reset shows by the second.
    vtlError error = VTL_ERROR_NONE;
    // Stops at the first error; the pause gives the reset time to arrive between sends.
    for (int i = 0; i < 100 && error == VTL_ERROR_NONE; i++) {
        error = TCPSocket_Send(connection_, "data", 4, 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(error, VTL_ERROR_SEND_FAILED);
}

TEST_F(TcpSocketTest, WorksWithDescriptorsAboveFdSetSize)
{
    // Push the next descriptors past 1024, where select could not watch them.
    std::vector<int> fillers;
    // open returns the lowest free number, so the fillers climb until one reaches FD_SETSIZE + 8,
    // which is 1032 for a set size of 1024.
    while (fillers.empty() || fillers.back() < FD_SETSIZE + 8)
        fillers.push_back(open("/dev/null", O_RDONLY));
    ASSERT_GT(fillers.back(), (int)FD_SETSIZE);
    // Called after the fillers, so the listening socket gets a high descriptor too; creating the
    // record in SetUp had not opened one.
    Connect();
    EXPECT_GT(connection_->socket, (int)FD_SETSIZE);
    ASSERT_TRUE(client_.Send("x"));
    for (int i = 0; i < 1000 && !TCPSocket_PollStatus(connection_).can_read; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    char byte = 0;
    EXPECT_EQ(TCPSocket_Receive(connection_, &byte, 1), VTL_ERROR_NONE);
    EXPECT_EQ(byte, 'x');
    TCPSocket_Destroy(connection_);
    connection_ = nullptr;
    // The listener and the fillers are closed here, which brings the count back to what TearDown
    // expects.
    TCPSocket_Close(listener_);
    for (int fd : fillers)
        close(fd);
}

TEST_F(TcpSocketTest, ClosingEndsEvenWhileThePeerKeepsSending)
{
    Connect();
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        std::string block(1 << 16, 'z');
        // Closing the connection makes send fail and so ends the loop. MSG_NOSIGNAL is needed
        // because SetUp left SIGPIPE at its deadly default.
        while (!stop && send(client_.fd(), block.data(), block.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    // Lets unread data pile up on the connection before it is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint64_t start = NowMs();
    TCPSocket_Close(connection_);
    // A close that read until the peer fell silent would never return here, since the flood stops
    // only afterwards.
    EXPECT_LT(NowMs() - start, 2000u);
    EXPECT_EQ(connection_->socket, -1);
    stop = true;
    flood.join();
}

TEST_F(TcpSocketTest, ReceiveOfZeroMeansThePeerHasClosed)
{
    Connect();
    // Ends only the client's sending direction. The server sees end of stream, which polls as
    // readable although no byte follows.
    ASSERT_EQ(shutdown(client_.fd(), SHUT_WR), 0);
    while (!TCPSocket_PollStatus(connection_).can_read) {
    }
    char byte;
    uint64_t start = NowMs();
    EXPECT_EQ(TCPSocket_Receive(connection_, &byte, 1), VTL_ERROR_RECEIVE_FAILED);
    // A non-zero start value shows that the failing call really sets the count to 0.
    uint32_t received = 7;
    EXPECT_EQ(TCPSocket_ReceiveAvailable(connection_, &byte, 1, &received), VTL_ERROR_RECEIVE_FAILED);
    EXPECT_EQ(received, 0u);
    EXPECT_LT(NowMs() - start, 1000u) << "no waiting for more";
}

TEST_F(TcpSocketTest, PortIsListenedOnAgainWhileTheLastConnectionIsInTimeWait)
{
    // The server side closes first, as the instance does with its viewer,
    // so that side's connection lingers in TIME_WAIT.
    for (vtlBool reuse_address : {VTL_FALSE, VTL_TRUE}) {
        Connect();
        TCPSocket_Destroy(connection_);
        connection_ = nullptr;
        // The client closes only after it has seen the server's close, which keeps the server the
        // side that closed first.
        client_.WaitForClose(1000);
        client_.Close();
        TCPSocket_Close(listener_);
        // The same port has to work at once with reuse_address off as well as on.
        EXPECT_EQ(TCPSocket_RunServer(listener_, port_, reuse_address, VTL_TRUE), VTL_ERROR_NONE)
            << vtl_GetLastErrorMessage();
        TCPSocket_Close(listener_);
    }
    // Still, two listeners never share the port.
    Listen();
    TCPSocket* second = TCPSocket_Create();
    // Asking for address reuse does not help here: the port has a live listener, not just a
    // lingering connection.
    EXPECT_EQ(TCPSocket_RunServer(second, port_, VTL_TRUE, VTL_TRUE), VTL_ERROR_SOCKET_SETUP_FAILED);
    TCPSocket_Destroy(second);
}

} // namespace
