/*
 * Accepting a viewer and the WebSocket opening handshake: take the waiting
 * connections, gather their upgrade requests (the first 1023 bytes of each
 * kept) side by side across as many server updates as they need, never
 * waiting for bytes that have not arrived, judge each, and answer with the
 * 129-byte "101 Switching Protocols" reply, a 403 refusal or nothing. The
 * first request to complete and pass becomes the viewer. Worker thread.
 *
 * The request is outside input: every search and copy here is bounded by
 * the request area. A request that does not fit the rules fails without a
 * last-error text.
 *
 * Who may connect: any web page the user opens can ask the browser for a
 * WebSocket to a loopback port, and the browser then names the page in the
 * Origin header, which the page cannot change. So a request with an Origin
 * is served only when that origin is the viewer opened from disk ("null"),
 * a loopback origin (what DNS rebinding cannot forge: the Origin names the
 * attacker's host, not an address), or one the user listed. A request
 * without an Origin comes from a native client, not from a page.
 *
 * Beyond loopback any host can be a native client, so the application can
 * require an access token: the request's target then carries it as the
 * query parameter "token". Only its SHA-1 digest is kept, and a request's
 * token is compared by digest, every byte of it whatever the first
 * difference, so the time taken says nothing about the token.
 */
#include "vantrel/viewer/web_socket.h"

#include <string.h>

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/memory.h"
#include "vantrel/core/base/string_utils.h"
#include "vantrel/platform/platform.h"
#include "vantrel/viewer/base64.h"
#include "vantrel/viewer/sha1.h"

static const char websocket_guid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
static const char websocket_response[] =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ";
static const char websocket_forbidden[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
static_assert(sizeof(websocket_guid) - 1 == 36, "the key suffix is 36 characters");
static_assert(sizeof(websocket_response) - 1 == 97, "the reply starts with 97 characters");
static_assert(sizeof(websocket_forbidden) <= WEBSOCKET_RESPONSE_SIZE, "the refusal fits the answer area");

static const uint32_t kRequestLimit = WEBSOCKET_REQUEST_SIZE - 1;
/* Header names must match, and their values start, before this byte. */
static const uint32_t kSearchLimit = WEBSOCKET_REQUEST_SIZE - 2;
/* A refused page gets its 403 only if it goes out at once. */
static const uint32_t kRefusalTimeoutMs = 10;

/* Any non-zero code serves; the caller only tells success from failure. */
#define HANDSHAKE_FAILED VTL_ERROR_WEBSOCKET_BAD_FRAME

/* Finds "name" and skips the spaces after it; *value is the index of the
   value's first byte. */
static bool FindHeaderValue(char* request, const char* name, uint32_t* value)
{
    char* found = nullptr;
    uint32_t name_length = (uint32_t)strlen(name);
    if (strstr_s(request, kSearchLimit, name, name_length, &found) != VTL_ERROR_NONE || found == nullptr)
        return false;
    uint32_t index = (uint32_t)(found - request) + name_length;
    while (index < kSearchLimit && request[index] == ' ')
        index++;
    if (index >= kSearchLimit)
        return false;
    *value = index;
    return true;
}

static char LowerCase(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

static bool EqualNoCase(const char* a, const char* b, uint32_t length)
{
    for (uint32_t i = 0; i < length; i++)
        if (LowerCase(a[i]) != LowerCase(b[i]))
            return false;
    return true;
}

/* Whether text (length bytes) starts with prefix, ignoring ASCII case. */
static bool StartsWithNoCase(const char* text, uint32_t length, const char* prefix)
{
    uint32_t prefix_length = (uint32_t)strlen(prefix);
    return length >= prefix_length && EqualNoCase(text, prefix, prefix_length);
}

/* Parses a decimal number of 1 to max_digits digits at text; *end after it. */
static bool ParseDecimal(const char* text, uint32_t length, uint32_t max_digits, uint32_t limit, uint32_t* end)
{
    uint32_t value = 0, digits = 0;
    while (digits < length && digits < max_digits && text[digits] >= '0' && text[digits] <= '9')
        value = value * 10 + (uint32_t)(text[digits++] - '0');
    if (digits == 0 || value > limit || (digits < length && text[digits] >= '0' && text[digits] <= '9'))
        return false;
    *end = digits;
    return true;
}

/* "localhost", "[::1]" or a dotted address in 127.0.0.0/8; *end after it. */
static bool ParseLoopbackHost(const char* host, uint32_t length, uint32_t* end)
{
    if (StartsWithNoCase(host, length, "localhost")) {
        *end = 9;
        return true;
    }
    if (StartsWithNoCase(host, length, "[::1]")) {
        *end = 5;
        return true;
    }
    uint32_t at = 0;
    for (uint32_t part = 0; part < 4; part++) {
        if (part > 0) {
            if (at >= length || host[at] != '.')
                return false;
            at++;
        }
        uint32_t digits = 0;
        if (!ParseDecimal(host + at, length - at, 3, 255, &digits))
            return false;
        if (part == 0 && !(digits == 3 && memcmp(host + at, "127", 3) == 0))
            return false;
        at += digits;
    }
    *end = at;
    return true;
}

/* scheme://loopback-host[:port], nothing else. */
static bool IsLoopbackOrigin(const char* origin, uint32_t length)
{
    uint32_t at;
    if (StartsWithNoCase(origin, length, "http://"))
        at = 7;
    else if (StartsWithNoCase(origin, length, "https://"))
        at = 8;
    else
        return false;
    uint32_t host_end = 0;
    if (!ParseLoopbackHost(origin + at, length - at, &host_end))
        return false;
    at += host_end;
    if (at == length)
        return true;
    uint32_t port_end = 0;
    return origin[at] == ':' && ParseDecimal(origin + at + 1, length - at - 1, 5, 65535, &port_end) &&
        at + 1 + port_end == length;
}

/* An entry of the user's list, separated by commas or white space, equal to
   origin apart from ASCII case. */
static bool IsListedOrigin(const char* origin, uint32_t length, const char* allowed_origins)
{
    if (allowed_origins == nullptr || length == 0)
        return false;
    const char* at = allowed_origins;
    for (;;) {
        while (*at == ',' || *at == ' ' || *at == '\t')
            at++;
        if (*at == 0)
            return false;
        const char* entry = at;
        while (*at != 0 && *at != ',' && *at != ' ' && *at != '\t')
            at++;
        if ((uint32_t)(at - entry) == length && EqualNoCase(entry, origin, length))
            return true;
    }
}

vtlBool WebSocketHandshake_OriginAllowed(const char* origin, uint32_t length, const char* allowed_origins)
{
    bool allowed = (length == 4 && memcmp(origin, "null", 4) == 0) || IsLoopbackOrigin(origin, length) ||
        IsListedOrigin(origin, length, allowed_origins);
    return allowed ? VTL_TRUE : VTL_FALSE;
}

/* Looks at every header line whose name is Origin (in any case): none is
   fine (a native client); two, one past the kept part of a long request or
   one whose value the cut shortened are refused; one must be allowed. */
static bool RequestOriginAllowed(const char* request, vtlBool complete, vtlBool origin_beyond_cut,
                                 const char* allowed_origins)
{
    if (origin_beyond_cut)
        return false;
    const char* origin = nullptr;
    uint32_t origin_length = 0;
    uint32_t count = 0;
    for (const char* line = strstr(request, "\r\n"); line != nullptr; line = strstr(line, "\r\n")) {
        line += 2;
        uint32_t line_length = (uint32_t)strcspn(line, "\r\n");
        if (!StartsWithNoCase(line, line_length, "origin:"))
            continue;
        count++;
        if (line[line_length] == 0 && !complete)
            return false;
        uint32_t start = 7;
        while (start < line_length && (line[start] == ' ' || line[start] == '\t'))
            start++;
        uint32_t end = line_length;
        while (end > start && (line[end - 1] == ' ' || line[end - 1] == '\t'))
            end--;
        origin = line + start;
        origin_length = end - start;
    }
    if (count == 0)
        return true;
    return count == 1 && WebSocketHandshake_OriginAllowed(origin, origin_length, allowed_origins);
}

static int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = LowerCase(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

/* Whether the request target's first "token" query parameter, percent-
   decoded, has the digest token_digest. */
static bool RequestTokenMatches(const char* request, const uint8_t* token_digest)
{
    const char* target = request + 3;
    while (*target == ' ')
        target++;
    const char* end = target;
    while (*end != 0 && *end != ' ' && *end != '\r' && *end != '\n' && *end != '#')
        end++;
    const char* query = (const char*)memchr(target, '?', (size_t)(end - target));
    if (query == nullptr)
        return false;
    for (const char* parameter = query + 1; parameter < end;) {
        const char* parameter_end = parameter;
        while (parameter_end < end && *parameter_end != '&')
            parameter_end++;
        if (parameter_end - parameter >= 6 && memcmp(parameter, "token=", 6) == 0) {
            // Decoded it is never longer than the request area.
            char token[WEBSOCKET_REQUEST_SIZE];
            uint32_t length = 0;
            for (const char* at = parameter + 6; at < parameter_end; at++) {
                if (*at != '%') {
                    token[length++] = *at;
                    continue;
                }
                if (parameter_end - at < 3 || HexValue(at[1]) < 0 || HexValue(at[2]) < 0)
                    return false;
                token[length++] = (char)(HexValue(at[1]) * 16 + HexValue(at[2]));
                at += 2;
            }
            uint8_t digest[SHA1_DIGEST_SIZE];
            SHA1_Calculate(digest, token, length);
            memset(token, 0, sizeof(token));
            uint8_t difference = 0;
            for (uint32_t i = 0; i < SHA1_DIGEST_SIZE; i++)
                difference |= (uint8_t)(digest[i] ^ token_digest[i]);
            return difference == 0;
        }
        parameter = parameter_end + 1;
    }
    return false;
}

HandshakeVerdict WebSocketHandshake_Judge(char* request, uint32_t received, vtlBool complete, vtlBool origin_beyond_cut,
                                          const char* allowed_origins, const uint8_t* token_digest, char* response,
                                          uint32_t* response_length)
{
    VTL_ASSERT(received <= kRequestLimit);
    *response_length = 0;
    // No client sends a NUL in a request; one would hide the lines after it.
    if (received == 0 || memchr(request, 0, received) != nullptr)
        return HANDSHAKE_REJECTED;
    // The final LF of the blank line becomes the terminator; a request cut
    // at the limit is terminated after its last byte and parsed as it is.
    if (complete)
        request[received - 1] = 0;
    else
        request[received] = 0;

    if (received < 3 || memcmp(request, "GET", 3) != 0)
        return HANDSHAKE_REJECTED;

    uint32_t version = 0;
    if (!FindHeaderValue(request, "Sec-WebSocket-Version:", &version))
        return HANDSHAKE_REJECTED;
    if (request[version] != '8' && !(request[version] == '1' && request[version + 1] == '3'))
        return HANDSHAKE_REJECTED;

    uint32_t host = 0;
    if (!FindHeaderValue(request, "Host:", &host))
        return HANDSHAKE_REJECTED;

    // The key runs to the end of its line; trailing spaces belong to it.
    uint32_t key = 0;
    if (!FindHeaderValue(request, "Sec-WebSocket-Key:", &key))
        return HANDSHAKE_REJECTED;
    char* key_end = nullptr;
    if (strstr_s(request + key, kRequestLimit - key, "\r\n", 2, &key_end) != VTL_ERROR_NONE || key_end == nullptr)
        return HANDSHAKE_REJECTED;

    if (!RequestOriginAllowed(request, complete, origin_beyond_cut, allowed_origins) ||
        (token_digest != nullptr && !RequestTokenMatches(request, token_digest))) {
        memcpy(response, websocket_forbidden, sizeof(websocket_forbidden));
        *response_length = (uint32_t)sizeof(websocket_forbidden) - 1;
        return HANDSHAKE_FORBIDDEN;
    }

    // key + GUID must fit 1022 characters, so the key may have at most 986.
    char joined[kRequestLimit] = {};
    uint32_t key_length = (uint32_t)(key_end - (request + key));
    if (strncat_s_safe_c(joined, sizeof(joined), request + key, key_length) != VTL_ERROR_NONE ||
        strncat_s_safe_c(joined, sizeof(joined), websocket_guid, sizeof(websocket_guid) - 1) != VTL_ERROR_NONE)
        return HANDSHAKE_REJECTED;

    uint8_t digest[SHA1_DIGEST_SIZE];
    SHA1_Calculate(digest, joined, (uint32_t)strlen(joined));
    char accept[BASE64_DIGEST_LENGTH + 1];
    Base64_Encode(digest, accept);

    memset(response, 0, WEBSOCKET_RESPONSE_SIZE);
    const uint32_t capacity = WEBSOCKET_RESPONSE_SIZE - 1;
    if (strncat_s_safe_c(response, capacity, websocket_response, sizeof(websocket_response) - 1) != VTL_ERROR_NONE ||
        strncat_s_safe_c(response, capacity, accept, BASE64_DIGEST_LENGTH) != VTL_ERROR_NONE ||
        strncat_s_safe_c(response, capacity, "\r\n\r\n", 4) != VTL_ERROR_NONE)
        return HANDSHAKE_REJECTED;
    *response_length = (uint32_t)strlen(response);
    return HANDSHAKE_ACCEPTED;
}

/* Ends a pending handshake: its connection is closed unless it was handed on. */
static void EndPendingHandshake(WebSocket* listen_socket, uint32_t slot)
{
    PendingHandshake* pending = listen_socket->pending[slot];
    listen_socket->pending[slot] = nullptr;
    TCPSocket_Destroy(pending->tcp_socket);
    vtlFree(pending);
}

/* Follows one byte of the request: the blank line, and Origin header lines
   wherever they are, also past the part kept. */
static void FollowRequestByte(PendingHandshake* pending, char byte)
{
    static const char kOriginName[] = "origin:";
    memmove(pending->last_four, pending->last_four + 1, 3);
    pending->last_four[3] = byte;
    if (byte == '\n') {
        pending->line_position = 0;
        pending->line_may_be_origin = VTL_TRUE;
        return;
    }
    if (pending->line_may_be_origin && pending->line_position < 7) {
        pending->line_may_be_origin = LowerCase(byte) == kOriginName[pending->line_position] ? VTL_TRUE : VTL_FALSE;
        if (pending->line_may_be_origin && pending->line_position == 6 && pending->taken > kRequestLimit)
            pending->origin_beyond_cut = VTL_TRUE;
    }
    pending->line_position++;
}

/* Takes the bytes that have arrived, one at a time so that nothing after
   the blank line (the viewer's first frames) is taken with the request.
   The first 1023 bytes are kept; a longer request is read on to its blank
   line, within WEBSOCKET_REQUEST_READ_LIMIT, so that its rest is not taken
   for frames. At most *budget bytes are taken; *complete is set once the
   blank line is in. */
static vtlError GatherRequest(PendingHandshake* pending, vtlBool* complete, uint32_t* budget)
{
    *complete = VTL_FALSE;
    while (pending->taken < WEBSOCKET_REQUEST_READ_LIMIT) {
        if (*budget == 0)
            return VTL_ERROR_NONE; // the rest in a later call
        (*budget)--;
        char byte = 0;
        uint32_t count = 0;
        vtlError error = TCPSocket_ReceiveAvailable(pending->tcp_socket, &byte, 1, &count);
        if (error == VTL_ERROR_NO_DATA)
            return VTL_ERROR_NONE;
        VTL_TRY(error);
        pending->taken++;
        if (pending->received < kRequestLimit)
            pending->request[pending->received++] = byte;
        FollowRequestByte(pending, byte);
        // Not a request at all: no need to wait for the rest of it.
        if (pending->taken == 3 && memcmp(pending->request, "GET", 3) != 0)
            return HANDSHAKE_FAILED;
        if (pending->taken >= 4 && memcmp(pending->last_four, "\r\n\r\n", 4) == 0) {
            *complete = VTL_TRUE;
            return VTL_ERROR_NONE;
        }
    }
    return HANDSHAKE_FAILED;
}

/* Advances the handshake in slot with at most *budget bytes; *client_out is
   the viewer once it is done. An error ends the handshake. */
static vtlError ContinueHandshake(WebSocket* listen_socket, uint32_t slot, uint32_t* budget, WebSocket** client_out)
{
    PendingHandshake* pending = listen_socket->pending[slot];
    vtlBool complete = VTL_FALSE;
    vtlError error = GatherRequest(pending, &complete, budget);
    if (error != VTL_ERROR_NONE) {
        EndPendingHandshake(listen_socket, slot);
        return error;
    }
    if (!complete) {
        if (vtlPlatform_Milliseconds() - pending->started_ms <= WEBSOCKET_HANDSHAKE_TIMEOUT_MS)
            return VTL_ERROR_NONE; // more may come in a later update
        EndPendingHandshake(listen_socket, slot);
        return VTL_ERROR_RECEIVE_TIMEOUT;
    }

    char response[WEBSOCKET_RESPONSE_SIZE];
    uint32_t response_length = 0;
    // A request cut at the area's end is judged by the part kept.
    vtlBool kept_whole = pending->taken == pending->received ? VTL_TRUE : VTL_FALSE;
    HandshakeVerdict verdict = WebSocketHandshake_Judge(pending->request, pending->received, kept_whole,
                                                        pending->origin_beyond_cut, listen_socket->allowed_origins,
                                                        listen_socket->token_digest, response, &response_length);
    if (verdict == HANDSHAKE_FORBIDDEN)
        TCPSocket_Send(pending->tcp_socket, response, response_length, kRefusalTimeoutMs);
    if (verdict != HANDSHAKE_ACCEPTED) {
        EndPendingHandshake(listen_socket, slot);
        return HANDSHAKE_FAILED;
    }
    error = TCPSocket_Send(pending->tcp_socket, response, response_length, WEBSOCKET_HANDSHAKE_TIMEOUT_MS);
    if (error != VTL_ERROR_NONE) {
        EndPendingHandshake(listen_socket, slot);
        return error;
    }

    WebSocket* client = vtlAllocRecord<WebSocket>();
    if (client == nullptr) {
        EndPendingHandshake(listen_socket, slot);
        return VTL_ERROR_OUT_OF_MEMORY;
    }
    memset(client, 0, sizeof(*client));
    client->tcp_socket = pending->tcp_socket;
    client->send_opcode = listen_socket->send_opcode;
    pending->tcp_socket = nullptr; // the viewer's record owns it now
    EndPendingHandshake(listen_socket, slot);
    *client_out = client;
    return VTL_ERROR_NONE;
}

/* A free slot for a new connection: a free one, else the oldest
   connection's, which is closed; its deadline was the nearest anyway. */
static uint32_t FreePendingSlot(WebSocket* listen_socket)
{
    const uint32_t now = vtlPlatform_Milliseconds();
    uint32_t oldest = 0;
    for (uint32_t slot = 0; slot < WEBSOCKET_MAX_PENDING; slot++) {
        PendingHandshake* pending = listen_socket->pending[slot];
        if (pending == nullptr)
            return slot;
        if (now - pending->started_ms > now - listen_socket->pending[oldest]->started_ms)
            oldest = slot;
    }
    EndPendingHandshake(listen_socket, oldest);
    return oldest;
}

/* Takes every waiting connection into a slot of its own. */
static vtlError AcceptWaiting(WebSocket* listen_socket)
{
    // Bounded: connections that keep arriving wait for the next call.
    for (uint32_t accepted = 0; accepted < WEBSOCKET_MAX_PENDING; accepted++) {
        TCPSocket* connection = nullptr;
        VTL_TRY(TCPSocket_AcceptConnection(listen_socket->tcp_socket, &connection));
        if (connection == nullptr)
            return VTL_ERROR_NONE;
        PendingHandshake* pending = vtlAllocRecord<PendingHandshake>();
        if (pending == nullptr) {
            TCPSocket_Destroy(connection);
            return VTL_ERROR_OUT_OF_MEMORY;
        }
        pending->tcp_socket = connection;
        pending->started_ms = vtlPlatform_Milliseconds();
        pending->received = 0;
        pending->taken = 0;
        pending->line_position = 0;
        pending->line_may_be_origin = VTL_FALSE; // the request line is no header
        pending->origin_beyond_cut = VTL_FALSE;
        memset(pending->last_four, 0, sizeof(pending->last_four));
        listen_socket->pending[FreePendingSlot(listen_socket)] = pending;
    }
    return VTL_ERROR_NONE;
}

vtlError WebSocket_AcceptConnection(WebSocket* listen_socket, WebSocket** client_out)
{
    VTL_ASSERT(listen_socket != nullptr && client_out != nullptr);
    *client_out = nullptr;
    vtlError result = AcceptWaiting(listen_socket);

    // Each call starts one slot further on, so that a connection whose
    // bytes keep coming never takes the whole budget from the others.
    uint32_t budget = WEBSOCKET_HANDSHAKE_BYTES_PER_CALL;
    const uint32_t first = listen_socket->next_pending++ % WEBSOCKET_MAX_PENDING;
    for (uint32_t step = 0; step < WEBSOCKET_MAX_PENDING && *client_out == nullptr; step++) {
        const uint32_t slot = (first + step) % WEBSOCKET_MAX_PENDING;
        if (listen_socket->pending[slot] == nullptr)
            continue;
        uint32_t share = budget < WEBSOCKET_REQUEST_BYTES_PER_CALL ? budget : WEBSOCKET_REQUEST_BYTES_PER_CALL;
        budget -= share;
        vtlError error = ContinueHandshake(listen_socket, slot, &share, client_out);
        budget += share; // what it did not take
        if (error != VTL_ERROR_NONE)
            result = error;
    }
    if (*client_out == nullptr)
        return result;
    // One viewer at a time: the connections still handshaking are closed.
    for (uint32_t slot = 0; slot < WEBSOCKET_MAX_PENDING; slot++)
        if (listen_socket->pending[slot] != nullptr)
            EndPendingHandshake(listen_socket, slot);
    return VTL_ERROR_NONE;
}
