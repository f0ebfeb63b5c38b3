/*
 * WebSocket records, accepting a viewer, sending one unmasked frame per
 * message and reading the viewer's frames as a byte stream. Worker thread.
 *
 * Accepting and the handshake live in web_socket_handshake.cpp.
 *
 * The incoming stream is read incrementally: a frame header or payload that
 * arrives in several TCP segments is put together across receives (and
 * across calls), never re-read from the start, so a slow or segmented
 * sender cannot shift the stream out of step. Only final text (0x81) and
 * binary (0x82) frames are accepted; a close frame and every other first
 * byte (continuation, ping, pong, reserved bits) end the connection.
 */
#include "vantrel/viewer/web_socket.h"

#include <string.h>

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/memory.h"
#include "vantrel/platform/platform.h"
#include "vantrel/util/buffer.h"

WebSocket* WebSocket_Create()
{
    WebSocket* web_socket = vtlAllocRecord<WebSocket>();
    if (web_socket == nullptr)
        return nullptr;
    memset(web_socket, 0, sizeof(*web_socket));
    web_socket->tcp_socket = TCPSocket_Create();
    if (web_socket->tcp_socket == nullptr) {
        vtlFree(web_socket);
        return nullptr;
    }
    return web_socket;
}

void WebSocket_Destroy(WebSocket* web_socket)
{
    if (web_socket == nullptr)
        return;
    for (PendingHandshake* pending : web_socket->pending) {
        if (pending != nullptr) {
            TCPSocket_Destroy(pending->tcp_socket);
            vtlFree(pending);
        }
    }
    TCPSocket_Destroy(web_socket->tcp_socket);
    vtlFree(web_socket);
}

vtlError WebSocket_RunServer(WebSocket* web_socket, uint16_t port, vtlBool reuse_address, vtlBool localhost_only,
                             uint32_t opcode)
{
    web_socket->send_opcode = opcode;
    return TCPSocket_RunServer(web_socket->tcp_socket, port, reuse_address, localhost_only);
}

uint8_t* WebSocket_Frame(WebSocket* web_socket, void* data, uint32_t length, uint32_t* frame_length)
{
    VTL_ASSERT(data != nullptr && length >= WEBSOCKET_HEADER_RESERVE);
    // The header is written into the end of the reserve, so that it runs
    // straight into the payload and frame and payload go out in one send.
    uint32_t payload_length = length - WEBSOCKET_HEADER_RESERVE;
    uint32_t header_size = payload_length <= 125 ? 2 : payload_length <= 65535 ? 4 : 10;
    uint8_t* header = (uint8_t*)data + WEBSOCKET_HEADER_RESERVE - header_size;
    header[0] = (uint8_t)(0x80 | web_socket->send_opcode);
    if (header_size == 2) {
        header[1] = (uint8_t)payload_length;
    } else if (header_size == 4) {
        header[1] = 126;
        header[2] = (uint8_t)(payload_length >> 8);
        header[3] = (uint8_t)payload_length;
    } else {
        header[1] = 127;
        header[2] = header[3] = header[4] = header[5] = 0;
        header[6] = (uint8_t)(payload_length >> 24);
        header[7] = (uint8_t)(payload_length >> 16);
        header[8] = (uint8_t)(payload_length >> 8);
        header[9] = (uint8_t)payload_length;
    }
    *frame_length = length - (WEBSOCKET_HEADER_RESERVE - header_size);
    return header;
}

vtlError WebSocket_SendFrames(WebSocket* web_socket, const void* frames, uint32_t length, const SendLimits* limits)
{
    SocketStatus status = TCPSocket_PollStatus(web_socket->tcp_socket);
    if (status.error_state != VTL_ERROR_NONE)
        return status.error_state;
    uint32_t sent = 0;
    vtlError error = TCPSocket_SendCounted(web_socket->tcp_socket, frames, length, limits, &sent);
    if (error != VTL_ERROR_NONE && sent != 0)
        web_socket->send_broken = VTL_TRUE;
    return error;
}

/* Bytes the header being received needs in all, once its first two are in. */
static uint32_t FrameHeaderSize(const uint8_t* header)
{
    uint32_t length_code = header[1] & 0x7F;
    uint32_t size = 2 + (length_code == 126 ? 2 : length_code == 127 ? 8 : 0);
    return size + ((header[1] & 0x80) ? 4 : 0);
}

/* Completes the next frame header from what has arrived and starts its
   payload; VTL_ERROR_NO_DATA while it is incomplete. The part that came
   stays in the record for the next call. */
static vtlError WebSocket_ReceiveFrameHeader(WebSocket* web_socket, uint32_t* message_length_out)
{
    uint8_t* header = web_socket->header;
    for (;;) {
        uint32_t needed = web_socket->header_received < 2 ? 2 : FrameHeaderSize(header);
        if (web_socket->header_received == needed)
            break;
        uint32_t received = 0;
        vtlError error = TCPSocket_ReceiveAvailable(web_socket->tcp_socket, header + web_socket->header_received,
                                                    needed - web_socket->header_received, &received);
        web_socket->header_received += received;
        if (web_socket->header_received >= 2 && needed == 2) {
            if (header[0] == 0x88)
                return VTL_ERROR_WEBSOCKET_CLOSED;
            if (header[0] != 0x81 && header[0] != 0x82)
                return VTL_ERROR_WEBSOCKET_BAD_FRAME;
        }
        if (error != VTL_ERROR_NONE)
            return error;
    }

    uint32_t length_code = header[1] & 0x7F;
    uint64_t length = length_code;
    uint32_t position = 2;
    if (length_code == 126) {
        length = (uint64_t)header[2] << 8 | header[3];
        position = 4;
    } else if (length_code == 127) {
        length = 0;
        for (uint32_t i = 0; i < 8; i++)
            length = length << 8 | header[2 + i];
        position = 10;
    }
    if (length > 0xFFFFFFFFull)
        return VTL_ERROR_WEBSOCKET_BAD_FRAME;
    if (header[1] & 0x80)
        memcpy(web_socket->mask_key, header + position, 4);
    else
        memset(web_socket->mask_key, 0, 4);

    web_socket->header_received = 0;
    web_socket->frame_remaining = (uint32_t)length;
    web_socket->mask_position = 0;
    if (message_length_out != nullptr)
        *message_length_out = (uint32_t)length;
    return VTL_ERROR_NONE;
}

vtlError WebSocket_ReceiveAvailable(WebSocket* web_socket, void* data, uint32_t length, uint32_t* stored,
                                    uint32_t* message_length_out)
{
    *stored = 0;
    if (web_socket->frame_remaining == 0) {
        VTL_TRY(WebSocket_ReceiveFrameHeader(web_socket, message_length_out));
        if (web_socket->frame_remaining == 0 || length == 0)
            return VTL_ERROR_NONE;
    }

    uint32_t wanted = length < web_socket->frame_remaining ? length : web_socket->frame_remaining;
    uint8_t* out = (uint8_t*)data;
    uint32_t received = 0;
    vtlError error = TCPSocket_ReceiveAvailable(web_socket->tcp_socket, out, wanted, &received);
    for (uint32_t i = 0; i < received; i++)
        out[i] ^= web_socket->mask_key[web_socket->mask_position++ & 3];
    web_socket->frame_remaining -= received;
    *stored = received;
    return error;
}

vtlError WebSocket_PrepareBuffer(Buffer* buffer)
{
    static const uint8_t reserve[WEBSOCKET_HEADER_RESERVE] = {};
    buffer->used = 0;
    return Buffer_Write(buffer, reserve, WEBSOCKET_HEADER_RESERVE);
}
