// The handshake's judge on any request: the first 1023 bytes of the input
// are the kept request; the last byte of a longer input tells whether an
// Origin header came past the cut. Checks that an accepted request gets a
// 129-byte reply and a refused page the 403, and that nothing reads or
// writes outside the request and answer areas.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "vantrel/viewer/sha1.h"
#include "vantrel/viewer/web_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exactly the area's size on the heap, so that the sanitizer sees any
    // access past it.
    char* request = (char*)malloc(WEBSOCKET_REQUEST_SIZE);
    uint32_t kept = size < WEBSOCKET_REQUEST_SIZE - 1 ? (uint32_t)size : WEBSOCKET_REQUEST_SIZE - 1;
    memcpy(request, data, kept);
    memset(request + kept, 0x5A, WEBSOCKET_REQUEST_SIZE - kept);
    vtlBool complete = kept >= 4 && memcmp(request + kept - 4, "\r\n\r\n", 4) == 0 ? VTL_TRUE : VTL_FALSE;
    vtlBool origin_beyond_cut = size > kept && (data[size - 1] & 1) ? VTL_TRUE : VTL_FALSE;

    char* response = (char*)malloc(WEBSOCKET_RESPONSE_SIZE);
    uint32_t response_length = 0;
    // Inputs of odd length are judged as if a token were required.
    static const uint8_t token_digest[SHA1_DIGEST_SIZE] = {1, 2, 3};
    HandshakeVerdict verdict = WebSocketHandshake_Judge(
        request, kept, complete, origin_beyond_cut, "http://viewer.test:8080, https://other.test",
        (size & 1) ? token_digest : nullptr, response, &response_length);
    if (verdict == HANDSHAKE_ACCEPTED && (response_length != 129 || memcmp(response, "HTTP/1.1 101 ", 13) != 0))
        abort();
    if (verdict == HANDSHAKE_FORBIDDEN && memcmp(response, "HTTP/1.1 403 ", 13) != 0)
        abort();
    if (verdict == HANDSHAKE_REJECTED && response_length != 0)
        abort();
    free(response);
    free(request);

    // The origin rules on the raw input as a header value.
    char* origin = (char*)malloc(size + 1);
    memcpy(origin, data, size);
    WebSocketHandshake_OriginAllowed(origin, (uint32_t)size, "http://viewer.test:8080");
    free(origin);
    return 0;
}
