// The single-viewer server, driven update by update from the test thread
// against plain test clients: accepting and pinging, console messages of
// every size class, dropping a viewer for each reason, the backlog, bad
// requests that must not take the listening socket down, and a viewer that
// stops reading, batches in order, and a viewer that reads slowly, whose
// short sends time out without losing a frame.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/alloc_hooks.h"
#include "support/ports.h"
#include "support/raw_client.h"
#include "vantrel/core/base/memory.h"
#include "vantrel/util/buffer.h"
#include "vantrel/viewer/server.h"
#include "vantrel/viewer/web_socket.h"

namespace {

const std::string kPingFrame("\x82\x08PING\x08\x00\x00\x00", 10);

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        _vtl_Settings();
        signal(SIGPIPE, SIG_DFL);
        descriptors_ = CountOpenDescriptors();
        ASSERT_EQ(TestPort_RetryWith("the server",
                                     [this](uint16_t port) {
                                         port_ = port;
                                         return Server_Create(port, VTL_FALSE, VTL_TRUE, &server_);
                                     }),
                  VTL_ERROR_NONE);
        server_->receive_handler = [](void* context, const char* data, uint32_t length) -> vtlError {
            ServerTest* self = (ServerTest*)context;
            EXPECT_EQ(data[length], '\0') << "messages arrive terminated";
            self->received_.emplace_back(data, length);
            return self->handler_result_;
        };
        server_->receive_context = this;
    }

    void TearDown() override
    {
        Server_Destructor(server_);
        vtlFree(server_);
        EXPECT_EQ(CountOpenDescriptors(), descriptors_) << "every descriptor is closed";
    }

    /* Runs updates until done() holds or timeout_ms pass; done() may consume input. */
    bool UpdateUntil(const std::function<bool()>& done, int timeout_ms = 3000)
    {
        uint64_t deadline = NowMs() + (uint64_t)timeout_ms;
        for (;;) {
            if (done())
                return true;
            if (NowMs() >= deadline)
                return false;
            Server_Update(server_);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void UpdateFor(int ms)
    {
        UpdateUntil([] { return false; }, ms);
    }

    /* Connects client with the example handshake and reads the reply and first ping. */
    void Connect(RawClient& client)
    {
        ASSERT_TRUE(client.Connect(port_));
        ASSERT_TRUE(client.Send(UpgradeRequest()));
        ASSERT_TRUE(UpdateUntil([&] { return Server_IsClientConnected(server_) != 0; }));
        ASSERT_EQ(client.Receive(ExampleReply().size()), ExampleReply());
    }

    /* As Connect, with 16 KiB socket buffers on both sides, so that a few
       frames fill them; reads the first ping too. */
    void ConnectWithSmallBuffers(RawClient& client)
    {
        int small = 16 * 1024;
        ASSERT_TRUE(client.Connect(port_));
        setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        ASSERT_TRUE(client.Send(UpgradeRequest()));
        ASSERT_TRUE(UpdateUntil([&] { return Server_IsClientConnected(server_) != 0; }));
        setsockopt(server_->client_socket->tcp_socket->socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
        ASSERT_EQ(client.Receive(ExampleReply().size() + kPingFrame.size()), ExampleReply() + kPingFrame);
    }

    /* Sends a message with the frame-header reserve in front. */
    vtlError Send(const std::string& message, uint32_t timeout_ms)
    {
        std::string framed = std::string(WEBSOCKET_HEADER_RESERVE, '\0') + message;
        return Server_Send(server_, &framed[0], (uint32_t)framed.size(), timeout_ms);
    }

    /* Queues a message with the frame-header reserve in front. */
    vtlError Queue(const std::string& message)
    {
        std::string framed = std::string(WEBSOCKET_HEADER_RESERVE, '\0') + message;
        return Server_Queue(server_, &framed[0], (uint32_t)framed.size(), 1000);
    }

    int descriptors_ = 0;
    uint16_t port_ = 0;
    Server* server_ = nullptr;
    std::vector<std::string> received_;
    vtlError handler_result_ = VTL_ERROR_NONE;
};

TEST_F(ServerTest, ViewerIsPingedAboutOnceASecond)
{
    RawClient client;
    uint64_t start = NowMs(); // no later than the first ping
    Connect(client);
    EXPECT_EQ(client.Receive(kPingFrame.size()), kPingFrame) << "the first update pings at once";
    std::string pings;
    UpdateUntil([&] {
        pings += client.Receive(kPingFrame.size(), 0);
        return pings.size() >= 2 * kPingFrame.size();
    });
    uint64_t elapsed = NowMs() - start;
    EXPECT_EQ(pings, kPingFrame + kPingFrame);
    EXPECT_GE(elapsed, 2000u);
    EXPECT_LT(elapsed, 3500u);
}

TEST_F(ServerTest, WithoutAViewerPingsAreBuiltAndSendingSucceeds)
{
    EXPECT_EQ(Send("LOGM", 10), VTL_ERROR_NONE);
    uint32_t before = server_->last_ping_ms;
    Server_Update(server_);
    EXPECT_NE(server_->last_ping_ms, before);
    EXPECT_EQ(std::string((const char*)server_->ping_buffer->data + WEBSOCKET_HEADER_RESERVE, 8),
              std::string("PING\x08\x00\x00\x00", 8));
}

TEST_F(ServerTest, ConsoleMessagesAreDeliveredByLength)
{
    RawClient client;
    Connect(client);
    const std::string m4 = "CONI";
    const std::string m1022 = "CONI" + std::string(1018, 'a');
    const std::string m1023 = "CONI" + std::string(1019, 'b');
    const std::string m65536 = "CONI" + std::string(65532, 'c');
    // Sizes 3, 1023 and 65536 are dropped; the stream stays in step after them.
    ASSERT_TRUE(client.Send(ClientFrame("CON") + ClientFrame(m4) + ClientFrame(m1022) + ClientFrame(m1023) +
                            ClientFrame(m65536, 0x82) + ClientFrame("CONIafter")));
    ASSERT_TRUE(UpdateUntil([&] { return !received_.empty() && received_.back() == "CONIafter"; }));
    ASSERT_EQ(received_.size(), 3u);
    EXPECT_EQ(received_[0], m4);
    EXPECT_EQ(received_[1], m1022);
    EXPECT_TRUE(Server_IsClientConnected(server_));
}

TEST_F(ServerTest, OversizedMessageSpreadOverUpdatesIsSkippedWhole)
{
    RawClient client;
    Connect(client);
    std::string frame = ClientFrame("CONI" + std::string(5000, 'x'));
    ASSERT_TRUE(client.Send(frame.substr(0, 1000)));
    UpdateFor(50);
    ASSERT_TRUE(client.Send(frame.substr(1000) + ClientFrame("CONIok")));
    ASSERT_TRUE(UpdateUntil([&] { return !received_.empty(); }));
    EXPECT_EQ(received_, std::vector<std::string>{"CONIok"});
}

TEST_F(ServerTest, ViewerIsDroppedForEachReason)
{
    struct Case {
        const char* what;
        std::string bytes;
        vtlError handler_result;
    };
    const Case cases[] = {
        {"close frame", ClientFrame("", 0x88), VTL_ERROR_NONE},
        {"ping frame", ClientFrame("", 0x89), VTL_ERROR_NONE},
        {"message tail stalls past 100 ms", ClientFrame("CONIhello").substr(0, 7), VTL_ERROR_NONE},
        {"handler error", ClientFrame("CONIhello"), VTL_ERROR_SEND_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        handler_result_ = c.handler_result;
        RawClient client;
        Connect(client);
        ASSERT_TRUE(client.Send(c.bytes));
        uint64_t start = NowMs();
        EXPECT_TRUE(UpdateUntil([&] { return !Server_IsClientConnected(server_); }));
        if (c.bytes.size() == 7) {
            EXPECT_GE(NowMs() - start, 100u);
        }
        EXPECT_TRUE(client.WaitForClose(1000));
    }
}

TEST_F(ServerTest, SecondViewerWaitsInTheBacklogUntilTheFirstLeaves)
{
    RawClient first, second;
    Connect(first);
    ASSERT_TRUE(second.Connect(port_));
    ASSERT_TRUE(second.Send(UpgradeRequest()));
    UpdateFor(300);
    EXPECT_EQ(second.Receive(1, 0), "") << "no answer while the first viewer is served";

    ASSERT_TRUE(first.Send(ClientFrame("", 0x88)));
    ASSERT_TRUE(UpdateUntil([&] { return second.Receive(ExampleReply().size(), 0) == ExampleReply(); }));
    EXPECT_TRUE(Server_IsClientConnected(server_));
    EXPECT_TRUE(first.WaitForClose(1000));
}

TEST_F(ServerTest, BadRequestsLeaveTheListeningSocketServing)
{
    // Without SO_REUSEADDR the port could not be bound again while the
    // refused connection lingers, so the listening socket must stay.
    WebSocket* listener = server_->listen_socket;
    for (std::string bad :
         {std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), std::string("\x16\x03\x01\x00")}) {
        RawClient client;
        ASSERT_TRUE(client.Connect(port_));
        ASSERT_TRUE(client.Send(bad));
        EXPECT_TRUE(UpdateUntil([&] { return client.WaitForClose(0); }, 2000));
        EXPECT_EQ(server_->listen_socket, listener);
    }
    RawClient good;
    Connect(good);
}

TEST_F(ServerTest, BrokenListeningSocketIsCreatedAgain)
{
    close(server_->listen_socket->tcp_socket->socket);
    server_->listen_socket->tcp_socket->socket = -1;
    Server_Update(server_);
    EXPECT_EQ(server_->listen_socket, nullptr);
    Server_Update(server_);
    EXPECT_NE(server_->listen_socket, nullptr);
    RawClient client;
    Connect(client);
}

TEST_F(ServerTest, FailedSendDropsTheViewerWithoutASignal)
{
    RawClient client;
    Connect(client);
    client.Reset();
    vtlError error = VTL_ERROR_NONE;
    for (int i = 0; i < 100 && error == VTL_ERROR_NONE; i++) {
        error = Send("LOGM    ", 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(error, VTL_ERROR_SEND_FAILED);
    EXPECT_FALSE(Server_IsClientConnected(server_));
}

TEST_F(ServerTest, QueuedMessagesWaitForTheFlushOrTheNextSendAndKeepTheirOrder)
{
    RawClient reader;
    Connect(reader);
    ASSERT_EQ(reader.Receive(kPingFrame.size()), kPingFrame);
    auto queue = [&](const std::string& message) { return Queue(message); };

    EXPECT_EQ(queue("SMPLone"), VTL_ERROR_NONE);
    EXPECT_EQ(queue("SMPLtwo"), VTL_ERROR_NONE);
    EXPECT_EQ(reader.Receive(1, 50), "") << "queued frames wait";
    EXPECT_EQ(Server_Flush(server_), VTL_ERROR_NONE);
    EXPECT_EQ(reader.ReceiveFrame(), "SMPLone");
    EXPECT_EQ(reader.ReceiveFrame(), "SMPLtwo");

    // A message sent at once goes after what waits; a full batch goes out by itself.
    EXPECT_EQ(queue("SMPLthree"), VTL_ERROR_NONE);
    EXPECT_EQ(Send("LOGMnow", 1000), VTL_ERROR_NONE);
    EXPECT_EQ(reader.ReceiveFrame(), "SMPLthree");
    EXPECT_EQ(reader.ReceiveFrame(), "LOGMnow");
    const std::string large = "SMPL" + std::string(SERVER_SEND_BATCH_BYTES / 3 - 100, 'x'); // three fill a batch
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(queue(large), VTL_ERROR_NONE);
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(reader.ReceiveFrame() == large) << "frame " << i;
    EXPECT_EQ(reader.Receive(1, 50), "") << "the fourth waits";

    // A viewer that leaves takes its waiting frames with it.
    Server_DisconnectClient(server_);
    EXPECT_EQ(server_->send_batch->used, 0u);
    EXPECT_EQ(Server_Flush(server_), VTL_ERROR_NONE);
}

TEST_F(ServerTest, ViewerThatStopsReadingKeepsWholeFramesAndStaysConnected)
{
    RawClient reader;
    Connect(reader);
    ASSERT_EQ(reader.Receive(kPingFrame.size()), kPingFrame);

    // Once the socket buffers are full, small messages wait for the viewer:
    // a short send that times out is not a stall. Once the viewer has taken
    // nothing for a whole send time-out, the frames that wait, none of them
    // begun, are skipped whole: the viewer stays and the stream stays in step.
    const uint32_t size = 1024;
    uint32_t sent = 0;
    vtlError error = VTL_ERROR_NONE;
    const uint64_t start = NowMs();
    while ((error = Send(std::string(size, (char)('a' + sent % 26)), 20)) == VTL_ERROR_NONE)
        sent++;
    EXPECT_EQ(error, VTL_ERROR_SEND_TIMEOUT);
    EXPECT_GE(NowMs() - start, (uint64_t)SERVER_SEND_STALL_MS) << "stalled only after a whole send time-out";
    EXPECT_TRUE(Server_IsClientConnected(server_));
    EXPECT_TRUE(server_->viewer_stalled);

    uint32_t arrived = 0;
    for (std::string frame; !(frame = reader.ReceiveFrame(200)).empty(); arrived++)
        ASSERT_EQ(frame, std::string(size, (char)('a' + arrived % 26))) << "frame " << arrived;
    EXPECT_GT(arrived, 0u);
    EXPECT_LE(arrived, sent);
    EXPECT_EQ(Send("LOGMlast", 1000), VTL_ERROR_NONE);
    EXPECT_EQ(reader.ReceiveFrame(), "LOGMlast");
}

TEST_F(ServerTest, SendThatTimesOutInsideAFrameDropsTheViewer)
{
    RawClient reader;
    ASSERT_NO_FATAL_FAILURE(ConnectWithSmallBuffers(reader));

    // The message cannot fit the buffers: part of its frame goes out, then
    // the short time-out strikes and the rest waits. Once the viewer has
    // taken nothing for a whole send time-out it could never find the next
    // frame's start, so it is dropped rather than sent more.
    const uint32_t size = 1024 * 1024;
    EXPECT_EQ(Send(std::string(size, 'm'), 50), VTL_ERROR_NONE);
    EXPECT_TRUE(Server_IsClientConnected(server_));
    EXPECT_GT(server_->send_split, 0u) << "the frame has begun on the socket";
    const uint64_t start = NowMs();
    vtlError error = VTL_ERROR_NONE;
    while (Server_IsClientConnected(server_) && NowMs() - start < 5000)
        error = Send("LOGM", 50);
    EXPECT_EQ(error, VTL_ERROR_SEND_TIMEOUT);
    EXPECT_FALSE(Server_IsClientConnected(server_));
    std::string cut = reader.Receive(2 * size, 1000);
    EXPECT_GT(cut.size(), 0u);
    EXPECT_LT(cut.size(), size);
    EXPECT_TRUE(reader.WaitForClose(1000));

    RawClient next;
    Connect(next);
}

TEST_F(ServerTest, HalfClosedViewerIsDroppedAtOnce)
{
    RawClient client;
    Connect(client);
    ASSERT_EQ(shutdown(client.fd(), SHUT_WR), 0);
    uint64_t start = NowMs();
    EXPECT_TRUE(UpdateUntil([&] { return !Server_IsClientConnected(server_); }, 1000));
    EXPECT_LT(NowMs() - start, 500u) << "a receive of 0 is the end, not a wait";
    EXPECT_TRUE(client.WaitForClose(1000));
}

TEST_F(ServerTest, FloodIsReadWithinEachUpdatesBudget)
{
    RawClient client;
    Connect(client);
    std::string flood;
    for (int i = 0; i < 20000; i++)
        flood += ClientFrame("JUNK");
    std::thread sender([&] { client.Send(flood); });
    uint64_t longest = 0;
    size_t most = 0;
    UpdateUntil(
        [&] {
            size_t before = received_.size();
            uint64_t start = NowMs();
            Server_Update(server_);
            longest = std::max(longest, NowMs() - start);
            most = std::max(most, received_.size() - before);
            return received_.size() == 20000;
        },
        10000);
    sender.join();
    EXPECT_EQ(received_.size(), 20000u) << "every message is delivered, over many updates";
    EXPECT_LE(most, (size_t)SERVER_MESSAGES_PER_UPDATE);
    EXPECT_LT(longest, 200u) << "no update reads for long, even on a loaded machine";
    EXPECT_TRUE(Server_IsClientConnected(server_));
}

TEST_F(ServerTest, OversizedMessageIsSkippedInBulk)
{
    RawClient client;
    Connect(client);
    // A frame declaring 4 GB, of which 16 MB come.
    const std::string header("\x82\xff\x00\x00\x00\x00\xff\xff\xff\xff\x01\x02\x03\x04", 14);
    const uint32_t sent = 16u << 20;
    std::thread sender([&] {
        client.Send(header);
        std::string block(1 << 20, 'A');
        for (uint32_t at = 0; at < sent; at += block.size())
            client.Send(block);
    });
    uint64_t start = NowMs();
    uint64_t longest = 0;
    uint64_t skipped = 0, most_skipped_in_one_update = 0;
    EXPECT_TRUE(UpdateUntil(
        [&] {
            uint64_t update = NowMs();
            Server_Update(server_);
            longest = std::max(longest, NowMs() - update);
            if (server_->client_socket == nullptr)
                return false;
            uint64_t now_skipped = server_->client_socket->mask_position;
            most_skipped_in_one_update = std::max(most_skipped_in_one_update, now_skipped - skipped);
            skipped = now_skipped;
            return skipped >= sent;
        },
        60000));
    uint64_t elapsed = NowMs() - start;
    sender.join();
    // Skipping byte by byte would take one receive per byte; in bulk an update
    // skips as much as has arrived, up to its budget.
    EXPECT_GE(most_skipped_in_one_update, 16u * 1024) << "16 MB skipped in " << elapsed << " ms";
    EXPECT_LT(longest, 200u) << "no update reads for long, even on a loaded machine";
    EXPECT_TRUE(Server_IsClientConnected(server_));
}

TEST_F(ServerTest, ViewerThatNeverReadsHoldsNoSendLongAndIsDropped)
{
    RawClient reader;
    Connect(reader);
    uint64_t longest = 0;
    uint64_t start = NowMs();
    vtlError error = VTL_ERROR_NONE;
    while (Server_IsClientConnected(server_) && NowMs() - start < 10000) {
        uint64_t send_start = NowMs();
        error = Send(std::string(1024, 's'), 50000); // the time-out of a sample tree
        longest = std::max(longest, NowMs() - send_start);
    }
    EXPECT_FALSE(Server_IsClientConnected(server_));
    EXPECT_LE(longest, SERVER_SEND_STALL_MS + 100u);
    EXPECT_LT(NowMs() - start, 5000u);
    (void)error;
}

TEST_F(ServerTest, StopRequestEndsAWaitingSend)
{
    RawClient reader;
    Connect(reader);
    // Fill the buffers with sends that each go out whole.
    while (Send(std::string(1024, 'f'), 20) == VTL_ERROR_NONE) {
    }
    server_->viewer_stalled = VTL_FALSE; // wait again, as for a fresh viewer
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Server_RequestStop(server_);
    });
    // Too large to go out whole: the send would wait for the viewer until
    // its stall limit, but the stop request ends it first.
    uint64_t start = NowMs();
    EXPECT_EQ(Send(std::string(8u << 20, 'g'), 50000), VTL_ERROR_SEND_TIMEOUT);
    EXPECT_LT(NowMs() - start, 450u) << "ended by the stop request, before the stall limit";
    stopper.join();
}

TEST_F(ServerTest, BatchesAndMessagesSentAtOnceArriveInOrderAcrossManyBatches)
{
    RawClient reader;
    Connect(reader);
    ASSERT_EQ(reader.Receive(kPingFrame.size()), kPingFrame);
    // Three fill a batch; many batches, with messages sent at once among them.
    std::vector<std::pair<bool, std::string>> messages; // sent at once, text
    for (uint32_t i = 0; i < 3 * 15; i++) {
        messages.emplace_back(false, "SMPL" + std::string(SERVER_SEND_BATCH_BYTES / 3 - 100, (char)('a' + i % 26)));
        if (i % 7 == 0)
            messages.emplace_back(true, "LOGM" + std::to_string(i));
    }
    std::vector<std::string> received;
    std::thread reading([&] {
        for (size_t i = 0; i < messages.size(); i++)
            received.push_back(reader.ReceiveFrame(5000));
    });
    for (const auto& [at_once, text] : messages)
        EXPECT_EQ(at_once ? Send(text, 1000) : Queue(text), VTL_ERROR_NONE);
    EXPECT_EQ(Server_Flush(server_), VTL_ERROR_NONE);
    reading.join();
    ASSERT_EQ(received.size(), messages.size());
    for (size_t i = 0; i < messages.size(); i++)
        ASSERT_TRUE(received[i] == messages[i].second) << "message " << i;
    EXPECT_TRUE(Server_IsClientConnected(server_));
}

// A frame too large to gain from company goes out from where it was built:
// the batch never grows to hold it, so one large tree leaves no memory behind.
TEST_F(ServerTest, AFrameLargerThanTheBatchGoesOutUncopiedAfterWhatWaits)
{
    RawClient reader;
    Connect(reader);
    ASSERT_EQ(reader.Receive(kPingFrame.size()), kPingFrame);
    const std::string large = "SMPL" + std::string(4 * SERVER_SEND_BATCH_BYTES, 'L');
    std::vector<std::string> received;
    std::thread reading([&] {
        for (int i = 0; i < 3; i++)
            received.push_back(reader.ReceiveFrame(5000));
    });
    EXPECT_EQ(Queue("SMPLbefore"), VTL_ERROR_NONE);
    EXPECT_EQ(Queue(large), VTL_ERROR_NONE);
    EXPECT_EQ(Send("LOGMafter", 1000), VTL_ERROR_NONE);
    reading.join();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0], "SMPLbefore");
    EXPECT_TRUE(received[1] == large);
    EXPECT_EQ(received[2], "LOGMafter");
    EXPECT_LT(server_->send_batch->capacity, 2 * SERVER_SEND_BATCH_BYTES);
    EXPECT_TRUE(Server_IsClientConnected(server_));
}

// A viewer that reads slowly but steadily keeps the socket full, so sends
// with short time-outs (pings, log lines, name replies) time out, often
// part-way through their frame. None of that is a stall: every frame
// arrives whole and in order, and the viewer stays.
TEST_F(ServerTest, ViewerThatReadsSlowlyButSteadilyReceivesEveryFrame)
{
    RawClient reader;
    ASSERT_NO_FATAL_FAILURE(ConnectWithSmallBuffers(reader));

    std::vector<std::string> messages;
    for (uint32_t i = 0; i < 120; i++) {
        messages.push_back("SMPL" + std::to_string(i) + std::string(8000, (char)('a' + i % 26)));
        if (i % 3 == 2)
            messages.push_back("LOGM" + std::to_string(i));
    }
    std::atomic<bool> done{false};
    // The reader starts only once a short send has found the socket full, so
    // that the case is shown however fast this machine reads.
    std::atomic<bool> reader_started{false};
    std::vector<std::string> received;
    std::thread reading([&] {
        while (!reader_started.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // About 800 KB/s: at most 16 KiB, then a pause longer than a short send waits.
        const uint64_t deadline = NowMs() + 20000;
        while (received.size() < messages.size() && NowMs() < deadline) {
            std::string frame = reader.ReceiveFrame(100);
            if (!frame.empty())
                received.push_back(frame);
            if (frame.size() > 4096 || done.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(done.load() ? 0 : 10));
        }
    });
    uint32_t left_behind = 0;
    for (const std::string& text : messages) {
        if (text.compare(0, 4, "LOGM") == 0 || !reader_started.load()) {
            EXPECT_EQ(Send(text, SERVER_PING_TIMEOUT_MS), VTL_ERROR_NONE);
            if (server_->send_batch->used != 0) {
                left_behind++;
                reader_started.store(true);
            }
        } else {
            EXPECT_EQ(Queue(text), VTL_ERROR_NONE);
            EXPECT_EQ(Server_Flush(server_), VTL_ERROR_NONE);
        }
        ASSERT_TRUE(Server_IsClientConnected(server_));
    }
    reader_started.store(true);
    // The worker flushes at every update: what a short send left goes then.
    const uint64_t deadline = NowMs() + 10000;
    while (server_->send_batch->used != 0 && NowMs() < deadline)
        EXPECT_EQ(Server_Flush(server_), VTL_ERROR_NONE);
    done.store(true);
    reading.join();
    EXPECT_GT(left_behind, 0u) << "no short send timed out: the reader was too fast to show anything";
    ASSERT_EQ(received.size(), messages.size());
    for (size_t i = 0; i < messages.size(); i++)
        ASSERT_TRUE(received[i] == messages[i]) << "message " << i;
    EXPECT_TRUE(Server_IsClientConnected(server_));
    EXPECT_FALSE(server_->viewer_stalled);
}

} // namespace
