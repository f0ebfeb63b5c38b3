/*
 * The WebSocket opening handshake on a freshly accepted connection: read the
 * upgrade request (at most 1023 bytes, within 1000 ms), check the request
 * line and the version, host and key headers, and answer with the 129-byte
 * "101 Switching Protocols" reply. Worker thread. The request is outside
 * input: every search and copy here is bounded by the request area, and a
 * request that does not fit the rules fails without a last-error text.
 */
#include "vantrel/viewer/web_socket.h"

#include <string.h>

#include "vantrel/core/error.h"
#include "vantrel/core/string_utils.h"
#include "vantrel/platform/platform.h"
#include "vantrel/viewer/base64.h"
#include "vantrel/viewer/sha1.h"

static const char websocket_guid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
static const char websocket_response[] =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ";
static_assert(sizeof(websocket_guid) - 1 == 36, "the key suffix is 36 characters");
static_assert(sizeof(websocket_response) - 1 == 97, "the reply starts with 97 characters");

/* The request area: 1023 bytes of request and a NUL. */
static const uint32_t kRequestSize = 1024;
static const uint32_t kRequestLimit = kRequestSize - 1;
/* Header names must match, and their values start, before this byte. */
static const uint32_t kSearchLimit = kRequestSize - 2;

/* Any non-zero code serves; the caller only tells success from failure. */
#define HANDSHAKE_REJECTED VTL_ERROR_WEBSOCKET_BAD_FRAME

/* Receives bytes one at a time until the blank line ends the request or the
   area is full; returns the number of bytes received. */
static vtlError ReceiveRequest(TCPSocket* tcp_socket, char* request, uint32_t* received_out)
{
    uint32_t start = vtlPlatform_Milliseconds();
    uint32_t received = 0;
    while (received < kRequestLimit) {
        vtlError error = TCPSocket_Receive(tcp_socket, request + received, 1);
        if (error == VTL_ERROR_NO_DATA || error == VTL_ERROR_RECEIVE_TIMEOUT) {
            if (vtlPlatform_Milliseconds() - start > WEBSOCKET_HANDSHAKE_TIMEOUT_MS)
                return VTL_ERROR_RECEIVE_TIMEOUT;
            continue;
        }
        VTL_TRY(error);
        received++;
        if (received >= 4 && memcmp(request + received - 4, "\r\n\r\n", 4) == 0)
            break;
    }
    *received_out = received;
    return VTL_ERROR_NONE;
}

/* Finds "name" and skips the spaces after it; *value is the index of the
   value's first byte. */
static vtlError FindHeaderValue(char* request, const char* name, uint32_t* value)
{
    char* found = nullptr;
    uint32_t name_length = (uint32_t)strlen(name);
    if (strstr_s(request, kSearchLimit, name, name_length, &found) != VTL_ERROR_NONE || found == nullptr)
        return HANDSHAKE_REJECTED;
    uint32_t index = (uint32_t)(found - request) + name_length;
    while (index < kSearchLimit && request[index] == ' ')
        index++;
    if (index >= kSearchLimit)
        return HANDSHAKE_REJECTED;
    *value = index;
    return VTL_ERROR_NONE;
}

vtlError WebSocketHandshake(TCPSocket* tcp_socket)
{
    char request[kRequestSize];
    uint32_t received = 0;
    VTL_TRY(ReceiveRequest(tcp_socket, request, &received));
    // The final LF of the blank line becomes the terminator; a request cut
    // at the limit is terminated after its last byte and parsed as it is.
    if (received >= 4 && memcmp(request + received - 4, "\r\n\r\n", 4) == 0)
        request[received - 1] = 0;
    else
        request[received] = 0;

    if (received < 3 || memcmp(request, "GET", 3) != 0)
        return HANDSHAKE_REJECTED;

    uint32_t version = 0;
    VTL_TRY(FindHeaderValue(request, "Sec-WebSocket-Version:", &version));
    if (request[version] != '8' && !(request[version] == '1' && request[version + 1] == '3'))
        return HANDSHAKE_REJECTED;

    uint32_t host = 0;
    VTL_TRY(FindHeaderValue(request, "Host:", &host));

    // The key runs to the end of its line; trailing spaces belong to it.
    uint32_t key = 0;
    VTL_TRY(FindHeaderValue(request, "Sec-WebSocket-Key:", &key));
    char* key_end = nullptr;
    if (strstr_s(request + key, kRequestLimit - key, "\r\n", 2, &key_end) != VTL_ERROR_NONE || key_end == nullptr)
        return HANDSHAKE_REJECTED;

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

    char response[256] = {};
    const uint32_t capacity = sizeof(response) - 1;
    if (strncat_s_safe_c(response, capacity, websocket_response, sizeof(websocket_response) - 1) != VTL_ERROR_NONE ||
        strncat_s_safe_c(response, capacity, accept, BASE64_DIGEST_LENGTH) != VTL_ERROR_NONE ||
        strncat_s_safe_c(response, capacity, "\r\n\r\n", 4) != VTL_ERROR_NONE)
        return HANDSHAKE_REJECTED;
    return TCPSocket_Send(tcp_socket, response, (uint32_t)strlen(response), WEBSOCKET_HANDSHAKE_TIMEOUT_MS);
}
