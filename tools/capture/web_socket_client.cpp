/*
 * WebSocket client for the recorder (see web_socket_client.h). Main thread.
 * The socket is non-blocking; every wait is a poll bounded by the caller's
 * time-out, and a vanished server is an error result, never a signal. The
 * system calls are client_socket.h's.
 */
#include "tools/capture/web_socket_client.h"

#include <errno.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "tools/capture/client_socket.h"
#include "vantrel/viewer/sha1.h"

namespace {

// Appended to our key before hashing. The server does the same, so both sides must use exactly
// this text for the accept values to match.
const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// Limits how much is collected while the blank line that ends the reply has not been seen.
const size_t kMaxHandshakeReply = 8192;

// The monotonic clock keeps a change of the system time from stretching or cutting short a
// deadline. 12 s and 345678901 ns give 12345.
uint64_t NowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000 + (uint64_t)now.tv_nsec / 1000000;
}

int RemainingMs(uint64_t deadline)
{
    uint64_t now = NowMs();
    // Compared before subtracting, because the unsigned difference would wrap to a huge wait once
    // the deadline has passed.
    return now >= deadline ? 0 : (int)(deadline - now);
}

void SetError(std::string* error, const char* what, int code)
{
    *error = what;
    if (code) {
        *error += ": ";
        *error += ClientSocket_ErrorText(code);
    }
}

/* Standard Base64 with '=' padding: of the handshake key, and of the digest its accept value must carry. */
std::string Base64(const uint8_t* bytes, size_t count)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < count; i += 3) {
        uint32_t group = (uint32_t)bytes[i] << 16;
        if (i + 1 < count)
            group |= (uint32_t)bytes[i + 1] << 8;
        if (i + 2 < count)
            group |= bytes[i + 2];
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += i + 1 < count ? alphabet[(group >> 6) & 63] : '=';
        text += i + 2 < count ? alphabet[group & 63] : '=';
    }
    return text;
}

bool SendAll(ClientSocket socket, const uint8_t* data, size_t length, uint64_t deadline, std::string* error)
{
    while (length > 0) {
        long sent = ClientSocket_Send(socket, data, length);
        if (sent > 0) {
            data += sent;
            length -= (size_t)sent;
            continue;
        }
        int code = ClientSocket_LastError();
        if (sent < 0 && !ClientSocket_IsRetry(code)) {
            SetError(error, "send failed", code);
            return false;
        }
        ClientSocketPoll waiting = ClientSocket_Entry(socket, POLLOUT);
        int timeout = RemainingMs(deadline);
        if (timeout == 0 || ClientSocket_Wait(&waiting, timeout) == 0) {
            SetError(error, "send timed out", 0);
            return false;
        }
    }
    return true;
}

/* Reads what is there into `received`, waiting up to `timeout_ms` for the first byte.
   Returns bytes read, 0 when nothing came in time, -1 at the end of the stream, -2 on an error. */
long ReadSome(WebSocketClient* client, int timeout_ms, std::string* error)
{
    ClientSocketPoll waiting = ClientSocket_Entry(client->socket, POLLIN);
    int ready = ClientSocket_Wait(&waiting, timeout_ms);
    if (ready < 0) {
        int code = ClientSocket_LastError();
        if (ClientSocket_IsRetry(code))
            return 0;
        SetError(error, "poll failed", code);
        return -2;
    }
    if (ready == 0)
        return 0;
    if (client->received_start > 0) {
        // What is left is at most one incomplete frame.
        client->received.erase(client->received.begin(), client->received.begin() + (long)client->received_start);
        client->received_start = 0;
    }
    size_t old_size = client->received.size();
    client->received.resize(old_size + 65536);
    long got = ClientSocket_Receive(client->socket, client->received.data() + old_size, 65536);
    int code = ClientSocket_LastError();
    client->received.resize(old_size + (got > 0 ? (size_t)got : 0));
    if (got == 0)
        return -1;
    if (got < 0) {
        if (ClientSocket_IsRetry(code))
            return 0;
        if (ClientSocket_IsReset(code))
            return -1;
        SetError(error, "receive failed", code);
        return -2;
    }
    return got;
}

/* Finds a header's value in the handshake reply, the name matched without regard to case. */
bool HeaderValue(const std::string& reply, const char* name, std::string* value)
{
    size_t name_length = strlen(name);
    // The search begins after the first line break, which skips the status line. Each header must
    // end in a line break to be found, so the caller passes the reply with the last one included.
    size_t line = reply.find("\r\n");
    while (line != std::string::npos && line + 2 < reply.size()) {
        size_t start = line + 2;
        size_t end = reply.find("\r\n", start);
        if (end == std::string::npos)
            break;
        // Checking for the colon right after the name keeps a longer header name with the same
        // beginning from matching.
        if (end - start > name_length && reply[start + name_length] == ':' &&
            strncasecmp(reply.c_str() + start, name, name_length) == 0) {
            size_t from = start + name_length + 1;
            while (from < end && (reply[from] == ' ' || reply[from] == '\t'))
                from++;
            size_t to = end;
            while (to > from && (reply[to - 1] == ' ' || reply[to - 1] == '\t'))
                to--;
            *value = reply.substr(from, to - from);
            return true;
        }
        line = end;
    }
    return false;
}

/* The request target: "/", with the token percent-encoded as its query when there is one. */
std::string RequestTarget(const char* token)
{
    std::string target = "/";
    if (token == nullptr || token[0] == 0)
        return target;
    static const char hex[] = "0123456789ABCDEF";
    target += "?token=";
    for (const char* at = token; *at != 0; at++) {
        unsigned char c = (unsigned char)*at;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            target += (char)c;
        } else {
            target += '%';
            target += hex[c >> 4];
            target += hex[c & 15];
        }
    }
    return target;
}

bool Handshake(WebSocketClient* client, const char* host, const char* port, const char* token, uint64_t deadline,
               std::string* error)
{
    uint8_t nonce[16];
    if (!ClientSocket_RandomBytes(nonce, sizeof(nonce))) {
        SetError(error, "no random bytes for the handshake key", errno);
        return false;
    }
    std::string key = Base64(nonce, sizeof(nonce));
    std::string request = "GET " + RequestTarget(token) + " HTTP/1.1\r\nHost: ";
    request += host;
    request += ':';
    request += port;
    request += "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
    request += key;
    request += "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!SendAll(client->socket, (const uint8_t*)request.data(), request.size(), deadline, error))
        return false;

    size_t header_end = std::string::npos;
    while (header_end == std::string::npos) {
        int timeout = RemainingMs(deadline);
        if (timeout == 0) {
            SetError(error,
                     "no handshake reply in time (the profiler serves one viewer at a time: is another "
                     "connected?)",
                     0);
            return false;
        }
        long got = ReadSome(client, timeout, error);
        if (got == -1) {
            SetError(error, "the connection closed during the handshake", 0);
            return false;
        }
        if (got == -2)
            return false;
        std::string seen(client->received.begin(), client->received.end());
        header_end = seen.find("\r\n\r\n");
        if (header_end == std::string::npos && seen.size() > kMaxHandshakeReply) {
            SetError(error, "the handshake reply is too long", 0);
            return false;
        }
    }
    std::string reply(client->received.begin(), client->received.begin() + (long)header_end + 2);
    // Bytes after the blank line are already frames.
    client->received_start = header_end + 4;
    if (reply.compare(0, 12, "HTTP/1.1 101") != 0) {
        *error = "the server refused the WebSocket upgrade: " + reply.substr(0, reply.find("\r\n"));
        return false;
    }
    uint8_t digest[SHA1_DIGEST_SIZE];
    std::string keyed = key + kGuid;
    SHA1_Calculate(digest, keyed.data(), (uint32_t)keyed.size());
    std::string accept;
    if (!HeaderValue(reply, "Sec-WebSocket-Accept", &accept) || accept != Base64(digest, sizeof(digest))) {
        *error = "the server's handshake reply does not carry the accept value for our key";
        return false;
    }
    return true;
}

/* Builds and sends one masked frame. */
bool SendFrame(WebSocketClient* client, uint8_t opcode, const uint8_t* payload, size_t length, std::string* error)
{
    std::vector<uint8_t> frame;
    frame.reserve(length + 14);
    frame.push_back(0x80 | opcode);
    if (length <= 125) {
        frame.push_back(0x80 | (uint8_t)length);
    } else if (length <= 65535) {
        frame.push_back(0x80 | 126);
        frame.push_back((uint8_t)(length >> 8));
        frame.push_back((uint8_t)length);
    } else {
        frame.push_back(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back((uint8_t)((uint64_t)length >> shift));
    }
    uint8_t mask[4];
    if (!ClientSocket_RandomBytes(mask, sizeof(mask))) {
        SetError(error, "no random bytes for the frame mask", errno);
        return false;
    }
    frame.insert(frame.end(), mask, mask + 4);
    for (size_t i = 0; i < length; i++)
        frame.push_back(payload[i] ^ mask[i & 3]);
    return SendAll(client->socket, frame.data(), frame.size(), NowMs() + 1000, error);
}

// FRAME_CONTROL means "a frame was taken, but no message is complete": it stands for handled
// control frames and also for a fragment that isn't the last.
enum FrameResult { FRAME_INCOMPLETE, FRAME_MESSAGE, FRAME_CONTROL, FRAME_CLOSE, FRAME_BROKEN };

/* Takes one frame from the received bytes if it is all there. */
FrameResult TakeFrame(WebSocketClient* client, std::vector<uint8_t>* message, std::string* error)
{
    const uint8_t* bytes = client->received.data() + client->received_start;
    size_t held = client->received.size() - client->received_start;
    if (held < 2)
        return FRAME_INCOMPLETE;
    bool final = (bytes[0] & 0x80) != 0;
    uint8_t opcode = bytes[0] & 0x0F;
    if (bytes[0] & 0x70) {
        *error = "the server sent a frame with reserved bits set";
        return FRAME_BROKEN;
    }
    if (bytes[1] & 0x80) {
        *error = "the server sent a masked frame";
        return FRAME_BROKEN;
    }
    uint64_t length = bytes[1] & 0x7F;
    size_t header = 2;
    if (length == 126) {
        if (held < 4)
            return FRAME_INCOMPLETE;
        length = ((uint64_t)bytes[2] << 8) | bytes[3];
        header = 4;
    } else if (length == 127) {
        if (held < 10)
            return FRAME_INCOMPLETE;
        length = 0;
        for (int i = 0; i < 8; i++)
            length = (length << 8) | bytes[2 + i];
        header = 10;
    }
    if (length > WEB_SOCKET_CLIENT_MAX_MESSAGE || client->message.size() + length > WEB_SOCKET_CLIENT_MAX_MESSAGE) {
        *error = "the server sent a frame of more than 256 MiB";
        return FRAME_BROKEN;
    }
    if (held < header + length)
        return FRAME_INCOMPLETE;
    const uint8_t* payload = bytes + header;
    client->received_start += header + (size_t)length;

    if (opcode >= 8) {
        if (!final || length > 125) {
            *error = "the server sent a broken control frame";
            return FRAME_BROKEN;
        }
        if (opcode == 8) {
            client->close_code = length >= 2 ? (payload[0] << 8 | payload[1]) : 0;
            return FRAME_CLOSE;
        }
        if (opcode == 9 && !SendFrame(client, 10, payload, (size_t)length, error))
            return FRAME_BROKEN;
        return FRAME_CONTROL;
    }
    if (opcode == 0 && !client->in_fragmented_message) {
        *error = "the server sent a continuation frame outside a message";
        return FRAME_BROKEN;
    }
    if (opcode != 0 && opcode != 1 && opcode != 2) {
        *error = "the server sent a frame of unknown opcode " + std::to_string(opcode);
        return FRAME_BROKEN;
    }
    if (opcode != 0 && client->in_fragmented_message) {
        *error = "the server started a message inside another";
        return FRAME_BROKEN;
    }
    client->message.insert(client->message.end(), payload, payload + length);
    client->in_fragmented_message = !final;
    if (!final)
        return FRAME_CONTROL;
    message->swap(client->message);
    client->message.clear();
    return FRAME_MESSAGE;
}

} // namespace

void WebSocketClient_Constructor(WebSocketClient* client)
{
    client->socket = kNoClientSocket;
    client->received.clear();
    client->received_start = 0;
    client->message.clear();
    client->in_fragmented_message = false;
    client->close_code = -1;
}

void WebSocketClient_Destructor(WebSocketClient* client)
{
    if (client->socket != kNoClientSocket)
        ClientSocket_Close(client->socket);
    client->socket = kNoClientSocket;
}

bool WebSocketClient_Connect(WebSocketClient* client, const char* host, const char* port, const char* token,
                             int timeout_ms, std::string* error)
{
    uint64_t deadline = NowMs() + (uint64_t)timeout_ms;
    if (!ClientSocket_Start()) {
        SetError(error, "no sockets", ClientSocket_LastError());
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    int looked_up = getaddrinfo(host, port, &hints, &addresses);
    if (looked_up != 0) {
        *error = std::string("cannot resolve ") + host + ": " + gai_strerror(looked_up);
        return false;
    }
    int last_error = 0;
    for (addrinfo* address = addresses; address && client->socket == kNoClientSocket; address = address->ai_next) {
        ClientSocket fd = ClientSocket_Open(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (fd == kNoClientSocket) {
            last_error = ClientSocket_LastError();
            continue;
        }
        if (connect(fd, address->ai_addr, (socklen_t)address->ai_addrlen) != 0 &&
            !ClientSocket_IsConnecting(ClientSocket_LastError())) {
            last_error = ClientSocket_LastError();
            ClientSocket_Close(fd);
            continue;
        }
        ClientSocketPoll waiting = ClientSocket_Entry(fd, POLLOUT);
        int ready = ClientSocket_Wait(&waiting, RemainingMs(deadline));
        int code = kClientSocketTimedOut;
        socklen_t code_size = sizeof(code);
        if (ready > 0)
            getsockopt(fd, SOL_SOCKET, SO_ERROR, (char*)&code, &code_size);
        if (code != 0) {
            last_error = code;
            ClientSocket_Close(fd);
            continue;
        }
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, (const char*)&on, sizeof(on));
        client->socket = fd;
    }
    freeaddrinfo(addresses);
    if (client->socket == kNoClientSocket) {
        SetError(error, "cannot connect", last_error);
        return false;
    }
    if (!Handshake(client, host, port, token, deadline, error)) {
        ClientSocket_Close(client->socket);
        client->socket = kNoClientSocket;
        return false;
    }
    return true;
}

WebSocketResult WebSocketClient_Receive(WebSocketClient* client, int timeout_ms, std::vector<uint8_t>* message,
                                        std::string* error)
{
    uint64_t deadline = NowMs() + (uint64_t)timeout_ms;
    for (;;) {
        FrameResult frame;
        while ((frame = TakeFrame(client, message, error)) == FRAME_CONTROL) {
        }
        if (frame == FRAME_MESSAGE)
            return WEB_SOCKET_OK;
        if (frame == FRAME_CLOSE)
            return WEB_SOCKET_CLOSED;
        if (frame == FRAME_BROKEN)
            return WEB_SOCKET_FAILED;
        long got = ReadSome(client, RemainingMs(deadline), error);
        if (got == -1)
            return WEB_SOCKET_CLOSED;
        if (got == -2)
            return WEB_SOCKET_FAILED;
        if (got == 0 && RemainingMs(deadline) == 0)
            return WEB_SOCKET_NO_MESSAGE;
    }
}

WebSocketResult WebSocketClient_SendText(WebSocketClient* client, const char* text, size_t length, std::string* error)
{
    return SendFrame(client, 1, (const uint8_t*)text, length, error) ? WEB_SOCKET_OK : WEB_SOCKET_FAILED;
}

void WebSocketClient_Close(WebSocketClient* client)
{
    if (client->socket == kNoClientSocket)
        return;
    static const uint8_t normal_closure[2] = {0x03, 0xE8};
    std::string ignored;
    SendFrame(client, 8, normal_closure, sizeof(normal_closure), &ignored);
    ClientSocket_Close(client->socket);
    client->socket = kNoClientSocket;
}
