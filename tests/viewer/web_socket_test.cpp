// The WebSocket layer against a plain test client: the handshake rules and
// time limits, frame headers of 2, 4 and 10 bytes, and reading masked and
// unmasked frames as one byte stream, including frames the server refuses
// and frames that arrive in many small TCP segments.
#include <gtest/gtest.h>

#include <memory>

#include <string.h>

#include <algorithm>
#include <string>
#include <thread>

#include "support/blocking_receive.h"
#include "support/ports.h"
#include "support/raw_client.h"
#include "vantrel/util/buffer.h"
#include "vantrel/viewer/base64.h"
#include "vantrel/viewer/sha1.h"
#include "vantrel/viewer/web_socket.h"

namespace {

// Computes the accept value a handshake reply must carry: the key joined to the protocol's fixed
// GUID, hashed with SHA-1 and Base64-encoded. The 20-byte digest becomes 28 characters. It lets a
// test check replies to keys other than the example one, whose whole reply is already known.
std::string AcceptValue(const std::string& key)
{
    std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    uint8_t digest[SHA1_DIGEST_SIZE];
    SHA1_Calculate(digest, joined.data(), (uint32_t)joined.size());
    // The extra byte holds the terminating NUL, which the conversion to std::string on return
    // relies on.
    char accept[BASE64_DIGEST_LENGTH + 1];
    Base64_Encode(digest, accept);
    return accept;
}

// Gives each test a listening WebSocket on a newly bound port, a raw client and a slot for one
// accepted connection. Client and server run in the same thread unless a test starts a sender, so
// a request has to be sent before Accept waits for it.
class WebSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        _vtl_Settings();
        // Counted before the listener exists, so that the comparison in TearDown covers the
        // listener, the client and the accepted connection alike.
        descriptors_ = CountOpenDescriptors();
        listener_ = WebSocket_Create();
        ASSERT_EQ(TestPort_RetryWith("the listening WebSocket",
                                     [this](uint16_t port) {
                                         // Stored on each attempt: after a retry it holds the port
                                         // of the last attempt, which is the one that was bound if
                                         // the call succeeded.
                                         port_ = port;
                                         return WebSocket_RunServer(listener_, port, VTL_FALSE, VTL_TRUE,
                                                                    WEBSOCKET_BINARY);
                                     }),
                  VTL_ERROR_NONE);
    }

    void TearDown() override
    {
        // connection_ is null here when a test accepted into a local variable or has already
        // destroyed its connection. All sockets must be closed before the count below, or the
        // comparison fails.
        WebSocket_Destroy(connection_);
        WebSocket_Destroy(listener_);
        client_.Close();
        EXPECT_EQ(CountOpenDescriptors(), descriptors_) << "every descriptor is closed";
    }

    /* Accepts the pending client, handshake included, calling again as a
       server's updates do; the request must be on its way. */
    vtlError Accept(WebSocket** connection = nullptr, int timeout_ms = 3000)
    {
        // Without an argument the result goes to connection_, which TearDown destroys. A test that
        // passes its own pointer must destroy that connection itself.
        if (connection == nullptr)
            connection = &connection_;
        uint64_t deadline = NowMs() + (uint64_t)timeout_ms;
        while (NowMs() < deadline) {
            vtlError error = WebSocket_AcceptConnection(listener_, connection);
            // No error together with a null connection means that the handshake is still under
            // way, so the loop goes on. Either an error or a connection settles it.
            if (error != VTL_ERROR_NONE || *connection != nullptr)
                return error;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Reports that the loop itself ran out of time, so a caller can tell an undecided
        // handshake from one that was refused.
        return VTL_ERROR_NO_DATA;
    }

    /* A viewer connected through the example handshake. */
    void Connect()
    {
        ASSERT_TRUE(client_.Connect(port_));
        ASSERT_TRUE(client_.Send(UpgradeRequest()));
        ASSERT_EQ(Accept(), VTL_ERROR_NONE);
        // Takes the reply off the client's stream, so that the next bytes a test receives are the
        // start of the first frame.
        ASSERT_EQ(client_.Receive(ExampleReply().size()), ExampleReply());
    }

    /* Waits until the connection has bytes to read. */
    void AwaitInput()
    {
        // Gives up after about two seconds without failing the test; the receive that follows then
        // shows the missing input. Readable means that some bytes have arrived, not a whole frame.
        for (int i = 0; i < 2000 && !TCPSocket_PollStatus(connection_->tcp_socket).can_read; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    /* Receives exactly length payload bytes, retrying for up to two seconds. */
    std::string ReceivePayload(uint32_t length, uint32_t* message_length = nullptr)
    {
        // Sized in advance because each call writes directly to its own position, &payload[done].
        // The return cuts off what was not filled, so a short result shows up as a mismatch in the
        // caller's comparison.
        std::string payload(length, '\0');
        uint32_t done = 0;
        uint64_t deadline = NowMs() + 2000;
        while (done < length && NowMs() < deadline) {
            // One byte at a time, as the server reads a message's first byte.
            vtlError error = WebSocket_Receive(connection_, &payload[done], message_length, 1, 0);
            // Having no data yet, or just part of a frame, is normal while segments are still
            // arriving, so both results are tried again. Other errors end the loop at once instead
            // of using up the two seconds.
            if (error == VTL_ERROR_NONE)
                done++;
            else if (error != VTL_ERROR_NO_DATA && error != VTL_ERROR_RECEIVE_TIMEOUT)
                break;
        }
        return payload.substr(0, done);
    }

    int descriptors_ = 0;
    uint16_t port_ = 0;
    WebSocket* listener_ = nullptr;
    // Owned by the fixture. A test that destroys it early must also set it to null, or TearDown
    // would destroy it a second time.
    WebSocket* connection_ = nullptr;
    RawClient client_;
};

TEST_F(WebSocketTest, HandshakeFollowsTheRequestRules)
{
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // The request is also kept in parts, so that a case can leave out a single required header and
    // still be well formed otherwise.
    const std::string key = std::string("Sec-WebSocket-Key: ") + kExampleKey + "\r\n";
    struct Case {
        const char* what;
        std::string request;
        bool accepted;
    };
    const Case cases[] = {
        {"a browser's request", UpgradeRequest(), true},
        {"version 8", UpgradeRequest(kExampleKey, "8"), true},
        {"version 7", UpgradeRequest(kExampleKey, "7"), false},
        {"version 1 alone", UpgradeRequest(kExampleKey, "1"), false},
        {"not GET", "POST" + UpgradeRequest().substr(3), false},
        {"no host", "GET / HTTP/1.1\r\n" + key + "Sec-WebSocket-Version: 13\r\n\r\n", false},
        {"no key", head + "Sec-WebSocket-Version: 13\r\n\r\n", false},
        {"no version", head + key + "\r\n", false},
        {"header names are case-sensitive", head + key + "sec-websocket-version: 13\r\n\r\n", false},
        {"a plain HTTP request", "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n", false},
        {"a key too long to fit", UpgradeRequest(std::string(1000, 'k')), false},
        {"longer than 1023 bytes, headers first",
         UpgradeRequest(kExampleKey, "13",
                        "Origin: http://localhost:8080\r\nCookie: " + std::string(2000, 'c') + "\r\n"),
         true},
        {"longer than 1023 bytes, no Origin",
         UpgradeRequest(kExampleKey, "13", "Cookie: " + std::string(2000, 'c') + "\r\n"), true},
        // The Origin the page cannot change must not hide behind the cut.
        {"longer than 1023 bytes, an Origin past the cut",
         UpgradeRequest(kExampleKey, "13", "Cookie: " + std::string(2000, 'c') + "\r\nOrigin: http://evil.example\r\n"),
         false},
        {"an Origin value shortened by the cut",
         // The kept 1023 bytes end right after "http://localhost".
         UpgradeRequest(kExampleKey, "13",
                        "X-Fill: " + std::string(1023 - (UpgradeRequest().size() - 2) - 34, 'f') +
                            "\r\nOrigin: http://localhost.evil.example\r\n"),
         false},
        {"longer than the whole read limit",
         UpgradeRequest(kExampleKey, "13", "Cookie: " + std::string(20000, 'c') + "\r\n"), false},
        {"a NUL inside the request", UpgradeRequest(kExampleKey, "13", std::string("X-Hidden: \0\r\n", 14)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client;
        ASSERT_TRUE(client.Connect(port_));
        ASSERT_TRUE(client.Send(c.request));
        WebSocket* connection = nullptr;
        vtlError error = Accept(&connection);
        // Without this check a handshake that never finished would pass as a refusal, since it too
        // gives an error and no connection.
        ASSERT_NE(error, VTL_ERROR_NO_DATA) << "the handshake neither completed nor failed";
        EXPECT_EQ(connection != nullptr, c.accepted);
        EXPECT_EQ(error == VTL_ERROR_NONE, c.accepted);
        if (c.accepted) {
            // The accepted connection takes over the mode that SetUp gave to the listener.
            EXPECT_EQ(connection->send_opcode, WEBSOCKET_BINARY);
            EXPECT_EQ(client.Receive(ExampleReply().size()), ExampleReply());
        } else {
            EXPECT_TRUE(client.WaitForClose(1000)) << "a refused connection is closed";
        }
        // The connection is local to this round, so TearDown does not know it; left open, it would
        // upset the descriptor count. It is null after a refusal.
        WebSocket_Destroy(connection);
    }
}

TEST_F(WebSocketTest, OnlyPagesFromAllowedOriginsAreServed)
{
    listener_->allowed_origins = "https://viewer.example:8443, http://10.0.0.5:8080";
    const char* forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    struct Case {
        std::string origin_lines;
        bool accepted;
    };
    const Case cases[] = {
        {"", true},                 // a native client
        {"Origin: null\r\n", true}, // the viewer opened from disk
        {"Origin: http://localhost:17815\r\n", true},
        {"Origin: http://LOCALHOST\r\n", true},
        {"origin: https://127.0.0.1:8080\r\n", true},
        {"Origin: http://127.254.3.9:1\r\n", true},
        {"Origin: http://[::1]:65535\r\n", true},
        {"Origin:   http://localhost:3000  \r\n", true},
        {"Origin: https://viewer.example:8443\r\n", true}, // listed by the user
        {"Origin: HTTP://10.0.0.5:8080\r\n", true},
        {"Origin: http://evil.example\r\n", false},
        {"Origin: http://localhost.evil.example\r\n", false},
        {"Origin: http://127.0.0.1.evil.example\r\n", false},
        {"Origin: http://128.0.0.1\r\n", false},
        {"Origin: http://127.0.0.256\r\n", false},
        {"Origin: http://127.0.0\r\n", false},
        {"Origin: http://localhost:99999\r\n", false},
        {"Origin: http://localhost:\r\n", false},
        {"Origin: http://localhost/\r\n", false},
        {"Origin: file://\r\n", false},
        {"Origin: nullx\r\n", false},
        {"Origin: \r\n", false},
        {"Origin: https://viewer.example\r\n", false}, // not the listed port
        {"Origin: null\r\nOrigin: http://evil.example\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin_lines);
        RawClient client;
        ASSERT_TRUE(client.Connect(port_));
        ASSERT_TRUE(client.Send(UpgradeRequest(kExampleKey, "13", c.origin_lines)));
        WebSocket* connection = nullptr;
        vtlError error = Accept(&connection);
        EXPECT_EQ(connection != nullptr, c.accepted);
        EXPECT_EQ(error == VTL_ERROR_NONE, c.accepted);
        // A refused page gets the exact 403 reply before the connection closes. The expected
        // length depends on the outcome, so that Receive need not wait for bytes that will not
        // come.
        EXPECT_EQ(client.Receive(c.accepted ? ExampleReply().size() : strlen(forbidden), 1000),
                  c.accepted ? ExampleReply() : forbidden);
        if (!c.accepted) {
            EXPECT_TRUE(client.WaitForClose(1000)) << "a refused page is closed";
        }
        WebSocket_Destroy(connection);
    }
}

// With an access token, a request is served only when its target carries
// the token as the "token" query parameter, percent-encoded as a browser's
// encodeURIComponent leaves it; every other request gets the 403.
TEST_F(WebSocketTest, WithATokenOnlyRequestsCarryingItAreServed)
{
    // The token contains a slash, a plus sign and a space because encodeURIComponent escapes all
    // three: the value becomes s3cret%2F%2B%20t.
    const std::string token = "s3cret/+ t";
    uint8_t digest[SHA1_DIGEST_SIZE];
    SHA1_Calculate(digest, token.data(), (uint32_t)token.size());
    // The listener is given the digest, not the token, and points into this local array. The
    // pointer is therefore cleared before the array goes out of scope.
    listener_->token_digest = digest;
    const char* forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* target;
        bool accepted;
    };
    // A bare plus sign stands for itself, not for a space, and hex digits may be in either case. A
    // cut-off or malformed escape is refused. What follows '#' is not part of the query: a
    // fragment after the token does no harm, but a token inside the fragment is not found.
    const Case cases[] = {
        {"/?token=s3cret%2F%2B%20t", true},
        {"/?token=s3cret/+%20t", true},
        {"/?view=1&token=s3cret%2f%2b%20t", true},
        {"/?token=s3cret%2F%2B%20t#frame", true},
        {"/", false},
        {"/?token=", false},
        {"/?token=s3cret", false},
        {"/?token=s3cret%2F%2B%20tt", false},
        {"/?tokens=s3cret%2F%2B%20t", false},
        {"/?xtoken=s3cret%2F%2B%20t", false},
        {"/?token=s3cret%2F%2B%2", false},
        {"/?token=s3cret%zz%2B%20t", false},
        {"/#?token=s3cret%2F%2B%20t", false},
        {"/?token=wrong&token=s3cret%2F%2B%20t", false}, // the first one counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        RawClient client;
        ASSERT_TRUE(client.Connect(port_));
        // Dropping the first 5 characters, "GET /", puts the case's target in place of the
        // example's "/" and keeps the rest of the request.
        ASSERT_TRUE(client.Send("GET " + std::string(c.target) + UpgradeRequest().substr(5)));
        WebSocket* connection = nullptr;
        vtlError error = Accept(&connection);
        EXPECT_EQ(connection != nullptr, c.accepted);
        EXPECT_EQ(error == VTL_ERROR_NONE, c.accepted);
        EXPECT_EQ(client.Receive(c.accepted ? ExampleReply().size() : strlen(forbidden), 1000),
                  c.accepted ? ExampleReply() : forbidden);
        WebSocket_Destroy(connection);
    }
    // Without a token every target is served.
    listener_->token_digest = nullptr;
    RawClient client;
    ASSERT_TRUE(client.Connect(port_));
    ASSERT_TRUE(client.Send("GET /?token=anything" + UpgradeRequest().substr(5)));
    ASSERT_EQ(Accept(), VTL_ERROR_NONE);
    EXPECT_EQ(client.Receive(ExampleReply().size()), ExampleReply());
}

TEST_F(WebSocketTest, TricklingRequestNeverHoldsTheCaller)
{
    ASSERT_TRUE(client_.Connect(port_));
    std::thread sender([&] { client_.SendInPieces(UpgradeRequest(), 10, 40); }); // about 400 ms in all
    uint64_t longest = 0;
    vtlError error = VTL_ERROR_NONE;
    uint64_t deadline = NowMs() + 3000;
    // Calls the accept function directly instead of through Accept, because the length of each
    // single call is what is measured.
    while (error == VTL_ERROR_NONE && connection_ == nullptr && NowMs() < deadline) {
        uint64_t start = NowMs();
        error = WebSocket_AcceptConnection(listener_, &connection_);
        longest = std::max(longest, NowMs() - start);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Joined before the assertions: an ASSERT that returned while the thread was still joinable
    // would end the whole program.
    sender.join();
    EXPECT_EQ(error, VTL_ERROR_NONE);
    ASSERT_NE(connection_, nullptr);
    // A call that waited for the complete request would take about 400 ms, twice this bound.
    EXPECT_LT(longest, 200u) << "each call takes what has arrived and returns";
    EXPECT_EQ(client_.Receive(ExampleReply().size()), ExampleReply());
}

// Requests are read side by side: the one that completes first becomes the
// viewer however many slow ones came before it, and the others are then
// closed, so that one viewer is served at a time.
TEST_F(WebSocketTest, TheFirstCompleteRequestWinsAndTheOthersAreClosed)
{
    const std::string request = UpgradeRequest();
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 4; i++) {
        slow.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(slow.back()->Connect(port_));
        // Sends only the first 10 to 13 bytes and never the rest, so these handshakes stay open
        // until the server ends them.
        ASSERT_TRUE(slow.back()->Send(request.substr(0, 10 + (size_t)i)));
        // Taken, as the server's updates take them, before the next one connects
        // (the listening socket's backlog holds only one).
        WebSocket* none = nullptr;
        ASSERT_EQ(WebSocket_AcceptConnection(listener_, &none), VTL_ERROR_NONE);
        ASSERT_EQ(none, nullptr);
    }
    ASSERT_TRUE(client_.Connect(port_));
    ASSERT_TRUE(client_.Send(request));
    uint64_t start = NowMs();
    ASSERT_EQ(Accept(), VTL_ERROR_NONE);
    // Half of the 1000 ms that an unfinished request is given at the least, so waiting for even
    // one slow client would exceed it.
    EXPECT_LT(NowMs() - start, 500u) << "the whole request did not wait for the slow ones' deadlines";
    EXPECT_EQ(client_.Receive(ExampleReply().size()), ExampleReply());
    for (auto& other : slow)
        EXPECT_TRUE(other->WaitForClose(1000)) << "a connection still handshaking is closed once a viewer is served";
}

TEST_F(WebSocketTest, ReplyIsExactly129BytesWithTheKeysAcceptValue)
{
    // The key ends at its line's CR LF; spaces before the CR LF belong to it.
    for (std::string key : {std::string("x3JJHMbDL1EzLkh9GBhXDw=="), std::string(900, 'K'), std::string("abc  ")}) {
        RawClient client;
        ASSERT_TRUE(client.Connect(port_));
        ASSERT_TRUE(client.Send(UpgradeRequest(key)));
        ASSERT_EQ(Accept(), VTL_ERROR_NONE) << key.size() << "-character key";
        // Asks for more than the 129 bytes expected, with a short time limit, so that surplus
        // bytes would show in the size.
        std::string reply = client.Receive(200, 300);
        EXPECT_EQ(reply.size(), 129u);
        // The reply has 97 bytes before the accept value, 28 for the value and 4 for the closing
        // CR LF CR LF: 97 + 28 + 4 = 129.
        EXPECT_EQ(reply.substr(97, 28), AcceptValue(key));
        EXPECT_EQ(reply.substr(125), "\r\n\r\n");
        WebSocket_Destroy(connection_);
        connection_ = nullptr;
    }
}

TEST_F(WebSocketTest, RequestInPiecesWithinTheLimitSucceeds)
{
    ASSERT_TRUE(client_.Connect(port_));
    std::thread sender([&] { client_.SendInPieces(UpgradeRequest(), 20, 60); }); // about 500 ms in all
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // An EXPECT, not an ASSERT, so that a failure still reaches the join below.
    EXPECT_EQ(Accept(), VTL_ERROR_NONE);
    sender.join();
    EXPECT_EQ(client_.Receive(ExampleReply().size()), ExampleReply());
}

TEST_F(WebSocketTest, RequestThatTricklesPastTheLimitOrNeverComesFails)
{
    for (bool trickle : {true, false}) {
        RawClient client;
        ASSERT_TRUE(client.Connect(port_));
        std::string request = UpgradeRequest();
        // The thread is started in both rounds and simply does nothing for the silent client, so
        // the join needs no condition.
        std::thread sender([&] {
            if (trickle)
                client.SendInPieces(request, 10, 100); // the blank line comes after about 1500 ms
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        uint64_t start = NowMs();
        EXPECT_NE(Accept(), VTL_ERROR_NONE) << (trickle ? "trickling request" : "silent client");
        uint64_t elapsed = NowMs() - start;
        // The trickling request would be complete after about 1500 ms, and a piece arrives every
        // 100 ms. Failure therefore shows that the limit runs from the start and is not renewed by
        // each piece. The upper bound lies below Accept's own 3000 ms, so a handshake that is
        // never ended fails here.
        EXPECT_GE(elapsed, 1000u);
        EXPECT_LT(elapsed, 2500u);
        EXPECT_EQ(connection_, nullptr);
        sender.join();
    }
}

TEST_F(WebSocketTest, FrameHeadersAreTwoFourOrTenBytes)
{
    Connect();
    Buffer* buffer = Buffer_Create(4096);
    struct Case {
        uint32_t payload;
        std::string header;
    };
    // The sizes lie on both sides of each change of format. Up to 125 the length is in the second
    // byte; 126 to 65535 use 0x7e and two bytes, high byte first; from 65536 on, 0x7f and eight
    // bytes follow. The strings are given explicit lengths because they contain NUL bytes.
    const Case cases[] = {
        {0, std::string("\x82\x00", 2)},
        {125, std::string("\x82\x7d", 2)},
        {126, std::string("\x82\x7e\x00\x7e", 4)},
        {65535, std::string("\x82\x7e\xff\xff", 4)},
        {65536, std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const Case& c : cases) {
        // The one buffer serves all the cases, so it is prepared anew before each payload is
        // written; the client must see this round's bytes alone behind the header.
        ASSERT_EQ(WebSocket_PrepareBuffer(buffer), VTL_ERROR_NONE);
        std::string payload(c.payload, '\0');
        // A changing pattern, so that lost or shifted bytes make the comparison fail, which equal
        // bytes could hide.
        for (uint32_t i = 0; i < c.payload; i++)
            payload[i] = (char)(i * 7);
        ASSERT_EQ(Buffer_Write(buffer, payload.data(), c.payload), VTL_ERROR_NONE);
        ASSERT_EQ(WebSocket_Send(connection_, buffer->data, buffer->used, 1000), VTL_ERROR_NONE);
        EXPECT_EQ(client_.Receive(c.header.size()), c.header) << c.payload << "-byte payload";
        EXPECT_EQ(client_.Receive(c.payload), payload);
    }
    Buffer_Destroy(buffer);
}

TEST_F(WebSocketTest, MaskedAndUnmaskedFramesReadAsOneStream)
{
    Connect();
    // All three frames go out in one send, so the reader has to find the frame boundaries itself.
    // The last is unmasked and must be read without a mask left over from the frames before it.
    ASSERT_TRUE(client_.Send(ClientFrame("hello", 0x81, true) + ClientFrame("", 0x82, true) +
                             ClientFrame("world!", 0x82, false)));
    AwaitInput();
    uint32_t length = 0;
    EXPECT_EQ(ReceivePayload(5, &length), "hello");
    EXPECT_EQ(length, 5u);
    // The empty frame delivers nothing: the length reported is the next frame's.
    EXPECT_EQ(ReceivePayload(6, &length), "world!");
    EXPECT_EQ(length, 6u);

    // A read longer than a frame continues into the next frame's payload.
    ASSERT_TRUE(client_.Send(ClientFrame("abc") + ClientFrame("defg")));
    AwaitInput();
    char both[7];
    // The 7 bytes are the 3 of the first frame and the 4 of the second, and each frame has its own
    // header to be skipped. The message length may be left out by passing null.
    EXPECT_EQ(WebSocket_Receive(connection_, both, nullptr, 7, 500), VTL_ERROR_NONE);
    EXPECT_EQ(std::string(both, 7), "abcdefg");
}

TEST_F(WebSocketTest, UnsupportedFramesAreRefused)
{
    struct Case {
        const char* what;
        std::string frame;
        vtlError error;
    };
    const std::string huge_length("\x81\xff\x80\x00\x00\x00\x00\x00\x00\x00"
                                  "mask",
                                  14); // 2^63
    // The first byte holds the final bit 0x80, the reserved bits 0x40, 0x20 and 0x10, and the
    // opcode in the low four bits. Thus 0xC1 is a final text frame with the first reserved bit
    // set, and 0x92 a final binary frame with the third. Length 2^32 is one more than the largest
    // accepted value.
    const Case cases[] = {
        {"close", ClientFrame("", 0x88), VTL_ERROR_WEBSOCKET_CLOSED},
        {"ping", ClientFrame("hi", 0x89), VTL_ERROR_WEBSOCKET_BAD_FRAME},
        {"pong", ClientFrame("hi", 0x8A), VTL_ERROR_WEBSOCKET_BAD_FRAME},
        {"continuation", ClientFrame("hi", 0x80), VTL_ERROR_WEBSOCKET_BAD_FRAME},
        {"not final", ClientFrame("hi", 0x01), VTL_ERROR_WEBSOCKET_BAD_FRAME},
        {"reserved bit 1", ClientFrame("hi", 0xC1), VTL_ERROR_WEBSOCKET_BAD_FRAME},
        {"reserved bit 3", ClientFrame("hi", 0x92), VTL_ERROR_WEBSOCKET_BAD_FRAME},
        {"length 2^63", huge_length, VTL_ERROR_WEBSOCKET_BAD_FRAME},
        {"length 2^32",
         std::string("\x82\xff\x00\x00\x00\x01\x00\x00\x00\x00"
                     "mask",
                     14),
         VTL_ERROR_WEBSOCKET_BAD_FRAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Connect();
        ASSERT_TRUE(client_.Send(c.frame));
        AwaitInput();
        char byte;
        EXPECT_EQ(WebSocket_Receive(connection_, &byte, nullptr, 1, 0), c.error);
        // Both ends are released in each round, so that Connect can start again with a new
        // connection for the next frame.
        WebSocket_Destroy(connection_);
        connection_ = nullptr;
        client_.Close();
    }
}

TEST_F(WebSocketTest, LargestThirtyTwoBitLengthIsAccepted)
{
    Connect();
    // A 14-byte header, made of 2 bytes, an 8-byte length and a 4-byte mask, and then a single
    // payload byte. The mask is zero, so 'Z' travels unchanged. The length must be reported
    // although the rest of the payload never comes.
    ASSERT_TRUE(client_.Send(std::string("\x82\xff\x00\x00\x00\x00\xff\xff\xff\xff\x00\x00\x00\x00Z", 15)));
    AwaitInput();
    uint32_t length = 0;
    EXPECT_EQ(ReceivePayload(1, &length), "Z");
    EXPECT_EQ(length, 0xFFFFFFFFu);
}

TEST_F(WebSocketTest, IncompletePayloadTimesOutOnceTheClockMoves)
{
    Connect();
    // Sends 9 bytes, and the later send continues from offset 9 of a second, identical frame. That
    // works only as long as ClientFrame gives the same bytes, mask included, for the same payload.
    ASSERT_TRUE(client_.Send(ClientFrame("abcdef").substr(0, 2 + 4 + 3))); // header, mask, half the payload
    AwaitInput();
    char bytes[6];
    uint64_t start = NowMs();
    EXPECT_EQ(WebSocket_Receive(connection_, bytes, nullptr, 6, 0), VTL_ERROR_RECEIVE_TIMEOUT);
    EXPECT_LT(NowMs() - start, 1000u);
    // Nothing that arrived is lost: the rest completes the same frame.
    ASSERT_TRUE(client_.Send(ClientFrame("abcdef").substr(9)));
    AwaitInput();
    // The call that timed out has already taken "abc", so the same frame goes on with "def".
    // Unmasking must resume at the fourth byte of the mask instead of starting over.
    EXPECT_EQ(WebSocket_Receive(connection_, bytes, nullptr, 3, 500), VTL_ERROR_NONE);
    EXPECT_EQ(std::string(bytes, 3), "def");
}

TEST_F(WebSocketTest, FrameSplitIntoSlowSegmentsLosesNothing)
{
    // Every byte in its own segment, farther apart than a receive waits, so
    // headers and payloads are put together over many calls.
    Connect();
    std::string message(40, '\0');
    for (size_t i = 0; i < message.size(); i++)
        message[i] = (char)('A' + i % 26);
    std::string stream = ClientFrame(message.substr(0, 20)) + ClientFrame(message.substr(20), 0x82);
    // Each frame is 2 + 4 + 20 = 26 bytes, so at 25 ms a byte it takes about 650 ms, well within
    // the two seconds ReceivePayload allows. A longer message or a longer pause has to stay below
    // that limit.
    std::thread sender([&] { client_.SendInPieces(stream, 1, 25); });
    EXPECT_EQ(ReceivePayload(20), message.substr(0, 20));
    EXPECT_EQ(ReceivePayload(20), message.substr(20));
    sender.join();
}

} // namespace
