/*
 * A plain blocking TCP client for the tests that talk to a running
 * instance as a viewer: connects over loopback, sends raw bytes or WebSocket
 * frames (masked, as browsers send them, or not; whole or in pieces), and
 * reads what the server sends back with bounded waits. Deliberately
 * independent of the library's own WebSocket code, so that the tests do not
 * check the code against itself.
 */
#ifndef VANTREL_TESTS_SUPPORT_RAW_CLIENT_H
#define VANTREL_TESTS_SUPPORT_RAW_CLIENT_H

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/instance_fixture.h"
#include "support/process_state.h"
#include "support/test_sockets.h"

inline uint64_t NowMs()
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/* What is left of a deadline for poll; 0 once it has passed (poll once more). */
inline int MillisecondsUntil(uint64_t deadline)
{
    uint64_t now = NowMs();
    return now >= deadline ? 0 : (int)(deadline - now);
}

/* The RFC 6455 example key and the accept value it must produce. */
inline const char* kExampleKey = "dGhlIHNhbXBsZSBub25jZQ==";
inline const char* kExampleAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

/* An upgrade request as a browser sends it; extra lines go before the blank line. */
inline std::string UpgradeRequest(const std::string& key = kExampleKey, const std::string& version = "13",
                                  const std::string& extra = "")
{
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: " +
        key + "\r\nSec-WebSocket-Version: " + version + "\r\n" + extra + "\r\n";
}

/* The reply every accepted handshake with kExampleKey gets. */
inline std::string ExampleReply()
{
    return std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: ") +
        kExampleAccept + "\r\n\r\n";
}

/* One client frame: FIN + opcode, the length in its shortest form, a mask. */
inline std::string ClientFrame(const std::string& payload, uint8_t first_byte = 0x81, bool masked = true)
{
    std::string frame(1, (char)first_byte);
    uint8_t mask_bit = masked ? 0x80 : 0;
    uint64_t length = payload.size();
    if (length <= 125) {
        frame += (char)(mask_bit | length);
    } else if (length <= 65535) {
        frame += (char)(mask_bit | 126);
        frame += (char)(length >> 8);
        frame += (char)length;
    } else {
        frame += (char)(mask_bit | 127);
        for (int i = 7; i >= 0; i--)
            frame += (char)(length >> (8 * i));
    }
    const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
    if (masked)
        frame.append((const char*)key, 4);
    for (size_t i = 0; i < payload.size(); i++)
        frame += (char)(payload[i] ^ (masked ? key[i % 4] : 0));
    return frame;
}

class RawClient {
public:
    RawClient() = default;
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient() { Close(); }

    bool Connect(uint16_t port, const char* address = "127.0.0.1")
    {
        static const bool started = TestSockets_Start();
        if (!started)
            return false;
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, (const char*)&one, sizeof(one)); // pieces go out as pieces
        sockaddr_in target = {};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        inet_pton(AF_INET, address, &target.sin_addr);
        return connect(fd_, (sockaddr*)&target, sizeof(target)) == 0;
    }

    bool Send(const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            int count = (int)send(fd_, bytes.data() + sent, (int)(bytes.size() - sent), TEST_SEND_FLAGS);
            if (count <= 0)
                return false;
            sent += (size_t)count;
        }
        return true;
    }

    /* Sends bytes in pieces of piece_size with a pause after each. */
    bool SendInPieces(const std::string& bytes, size_t piece_size, int pause_ms)
    {
        for (size_t at = 0; at < bytes.size(); at += piece_size) {
            if (!Send(bytes.substr(at, piece_size)))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        }
        return true;
    }

    /* Reads exactly count bytes, waiting at most timeout_ms in all; returns
       what came. Reads ahead as far as the socket has bytes, and keeps what
       was not asked for for the next call: a frame then costs one receive,
       not one for its header and one for its payload, so that the client
       keeps up with the server where system calls are slow (Wine). */
    std::string Receive(size_t count, int timeout_ms = 2000)
    {
        uint64_t deadline = NowMs() + (uint64_t)timeout_ms;
        while (pending_.size() < count) {
            TestPollEntry entry = {fd_, POLLIN, 0};
            if (TestSocket_Poll(&entry, 1, MillisecondsUntil(deadline)) <= 0)
                break;
            char chunk[65536];
            int got = (int)recv(fd_, chunk, (int)sizeof(chunk), 0);
            if (got <= 0)
                break;
            pending_.append(chunk, (size_t)got);
        }
        size_t taken = pending_.size() < count ? pending_.size() : count;
        std::string bytes = pending_.substr(0, taken);
        pending_.erase(0, taken);
        return bytes;
    }

    /* One server frame's payload (servers never mask); empty on time-out. */
    std::string ReceiveFrame(int timeout_ms = 2000, uint8_t* first_byte = nullptr)
    {
        std::string header = Receive(2, timeout_ms);
        if (header.size() != 2)
            return "";
        if (first_byte != nullptr)
            *first_byte = (uint8_t)header[0];
        uint64_t length = (uint8_t)header[1] & 0x7F;
        if (length >= 126) {
            std::string extended = Receive(length == 126 ? 2 : 8, timeout_ms);
            length = 0;
            for (char c : extended)
                length = length << 8 | (uint8_t)c;
        }
        return Receive((size_t)length, timeout_ms);
    }

    /* The next message with this id; others (pings, samples) are skipped. Empty on time-out. */
    std::string ReceiveMessage(const char* id, int timeout_ms = 2000)
    {
        uint64_t deadline = NowMs() + (uint64_t)timeout_ms;
        for (;;) {
            std::string message = ReceiveFrame(MillisecondsUntil(deadline));
            if (message.empty() || message.compare(0, 4, id) == 0)
                return message;
            if (NowMs() >= deadline)
                return "";
        }
    }

    /* True once the server has closed the connection (end of stream or reset). */
    bool WaitForClose(int timeout_ms)
    {
        uint64_t deadline = NowMs() + (uint64_t)timeout_ms;
        pending_.clear(); // what is left unread is not the close
        for (;;) {
            TestPollEntry entry = {fd_, POLLIN, 0};
            if (TestSocket_Poll(&entry, 1, MillisecondsUntil(deadline)) <= 0)
                return false;
            char chunk[4096];
            if (recv(fd_, chunk, sizeof(chunk), 0) <= 0)
                return true;
        }
    }

    /* Upgrades with the example key; true when the exact reply came back. */
    bool Handshake(uint16_t port)
    {
        return Connect(port) && Send(UpgradeRequest()) && Receive(ExampleReply().size()) == ExampleReply();
    }

    /* Ends the connection with a reset instead of a FIN. */
    void Reset()
    {
        linger hard = {1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, (const char*)&hard, sizeof(hard));
        Close();
    }

    void Close()
    {
        if (fd_ != TEST_INVALID_SOCKET)
            TestSocket_Close(fd_);
        fd_ = TEST_INVALID_SOCKET;
        pending_.clear();
    }

    TestSocket fd() const { return fd_; }

private:
    TestSocket fd_ = TEST_INVALID_SOCKET;
    std::string pending_; // received, not yet asked for
};

#endif
