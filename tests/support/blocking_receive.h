// Receives that wait for a whole count of bytes, on a TCP socket or across
// WebSocket frames, and a WebSocket send with one timeout: what a test peer
// needs and the profiler does not (its server never waits for a client's
// bytes). Built on the product's non-waiting receives and limited sends, so
// the tests of those functions drive the real code.
#ifndef VANTREL_TESTS_SUPPORT_BLOCKING_RECEIVE_H
#define VANTREL_TESTS_SUPPORT_BLOCKING_RECEIVE_H

#include "vantrel/platform/platform.h"
#include "vantrel/viewer/tcp_socket.h"
#include "vantrel/viewer/web_socket.h"

/* How long a receive waits for the rest of the bytes it was asked for. */
#define TEST_RECEIVE_TIMEOUT_MS 20u

/* Receives exactly length bytes: VTL_ERROR_NO_DATA when nothing is readable,
   VTL_ERROR_RECEIVE_TIMEOUT when the rest does not come within
   TEST_RECEIVE_TIMEOUT_MS, VTL_ERROR_RECEIVE_FAILED when the peer has closed
   its side; *received is how many bytes were stored, also on failure. */
inline vtlError TCPSocket_ReceiveCounted(TCPSocket* tcp_socket, void* data, uint32_t length, uint32_t* received)
{
    *received = 0;
    SocketStatus status = TCPSocket_PollStatus(tcp_socket);
    if (status.error_state != VTL_ERROR_NONE)
        return status.error_state;
    if (!status.can_read)
        return VTL_ERROR_NO_DATA;

    const uint32_t start = vtlPlatform_Milliseconds();
    uint8_t* bytes = (uint8_t*)data;
    while (*received < length) {
        uint32_t count = 0;
        vtlError error = TCPSocket_ReceiveAvailable(tcp_socket, bytes + *received, length - *received, &count);
        *received += count;
        if (error == VTL_ERROR_NO_DATA) {
            if (vtlPlatform_Milliseconds() - start > TEST_RECEIVE_TIMEOUT_MS)
                return VTL_ERROR_RECEIVE_TIMEOUT;
        } else if (error != VTL_ERROR_NONE) {
            return error;
        }
    }
    return VTL_ERROR_NONE;
}

inline vtlError TCPSocket_Receive(TCPSocket* tcp_socket, void* data, uint32_t length)
{
    uint32_t received;
    return TCPSocket_ReceiveCounted(tcp_socket, data, length, &received);
}

/* data starts with the WEBSOCKET_HEADER_RESERVE bytes, into whose end the
   frame header is written; length counts them. */
inline vtlError WebSocket_Send(WebSocket* web_socket, void* data, uint32_t length, uint32_t timeout_ms)
{
    const SendLimits limits = {timeout_ms, timeout_ms, nullptr};
    uint32_t frame_length;
    uint8_t* frame = WebSocket_Frame(web_socket, data, length, &frame_length);
    return WebSocket_SendFrames(web_socket, frame, frame_length, &limits);
}

/* Reads exactly length payload bytes, across frame boundaries, waiting at
   most timeout_ms for payload; *message_length_out (when not null) receives
   the length of each frame whose header is read on the way. */
inline vtlError WebSocket_Receive(WebSocket* web_socket, void* data, uint32_t* message_length_out, uint32_t length,
                                  uint32_t timeout_ms)
{
    SocketStatus status = TCPSocket_PollStatus(web_socket->tcp_socket);
    if (status.error_state != VTL_ERROR_NONE)
        return status.error_state;
    const uint32_t start = vtlPlatform_Milliseconds();

    uint8_t* out = (uint8_t*)data;
    uint32_t stored = 0;
    while (stored < length) {
        uint32_t received = 0;
        vtlError error =
            WebSocket_ReceiveAvailable(web_socket, out + stored, length - stored, &received, message_length_out);
        stored += received;
        if (error == VTL_ERROR_NO_DATA) {
            // Nothing of a message has arrived: there is nothing to wait for.
            bool mid_message = stored != 0 || web_socket->frame_remaining != 0 || web_socket->header_received != 0;
            if (!mid_message)
                return VTL_ERROR_NO_DATA;
            if (vtlPlatform_Milliseconds() - start > timeout_ms)
                return VTL_ERROR_RECEIVE_TIMEOUT;
        } else if (error != VTL_ERROR_NONE) {
            return error;
        }
    }
    return VTL_ERROR_NONE;
}

#endif
