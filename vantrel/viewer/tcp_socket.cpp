/*
 * Non-blocking IPv4 stream sockets: the listening socket, accepted viewer
 * connections, polling, sending with time-outs, receiving what waits, closing.
 * Every wait spins on poll, send, recv and the millisecond clock; nothing
 * here sleeps. Failures that carry a text store it as the calling thread's
 * last-error message.
 *
 * Time-outs are read on the platform's millisecond clock, a monotonic wall
 * clock: a time-out is a promise in wall time. The processor-time clock
 * (clock) would count the processor time of every thread of the process,
 * so busy application threads would cut every time-out short, and reading
 * it is a system call costing about 28 times as much here.
 *
 * A receive of 0 bytes means the peer has shut its sending side: it is
 * reported as a failed receive, so that the connection is dropped rather
 * than polled for input that can never come.
 *
 * Signals: the platform's send never raises SIGPIPE, and it is the only
 * call here that writes. A connection the peer has reset therefore gives
 * VTL_ERROR_SEND_FAILED.
 *
 * Polling keeps select's meaning: readable and writable include error and
 * hang-up conditions, and only urgent (out-of-band) data, select's
 * exception set, is reported as an error state.
 */
#include "vantrel/viewer/tcp_socket.h"

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/memory.h"
#include "vantrel/platform/platform.h"

/* Closing drains at most this much pending input, so that a peer that keeps
   sending cannot hold the closing thread forever. */
static const uint32_t kCloseDrainLimit = 1u << 20;

TCPSocket* TCPSocket_Create()
{
    TCPSocket* tcp_socket = vtlAllocRecord<TCPSocket>();
    if (tcp_socket != nullptr)
        tcp_socket->socket = VTL_INVALID_SOCKET;
    return tcp_socket;
}

void TCPSocket_Destroy(TCPSocket* tcp_socket)
{
    if (tcp_socket == nullptr)
        return;
    TCPSocket_Close(tcp_socket);
    vtlFree(tcp_socket);
}

vtlError TCPSocket_RunServer(TCPSocket* tcp_socket, uint16_t port, vtlBool reuse_address, vtlBool localhost_only)
{
    VTL_ASSERT(tcp_socket != nullptr && tcp_socket->socket == VTL_INVALID_SOCKET);
    // Closed on exec: a program that starts other programs must not hand
    // them the viewer's sockets, or an inherited listener would keep the
    // port taken after the instance is gone.
    vtlSocket descriptor = vtlPlatform_SocketCreate();
    if (descriptor == VTL_INVALID_SOCKET)
        return vtlMakeError(VTL_ERROR_SOCKET_CREATE_FAILED,
                            "Can't create a socket for connection to the remote viewer");

    // The instance closes its viewer's connection first, so that connection
    // lingers in TIME_WAIT for a minute after a destroy; without the option
    // a new instance could not bind the port meanwhile. Here the option
    // never lets a second listener share the port, so it is set whatever
    // reuse_address says.
    (void)reuse_address;
    vtlPlatform_SocketReuseAddress(descriptor);
    if (!vtlPlatform_SocketBind(descriptor, port, localhost_only != VTL_FALSE)) {
        vtlPlatform_SocketClose(descriptor, 0);
        return vtlMakeError(VTL_ERROR_SOCKET_SETUP_FAILED, "Can't bind a socket for the server");
    }

    // From here on the record owns the descriptor, also when a later step fails.
    tcp_socket->socket = descriptor;
    if (!vtlPlatform_SocketListen(descriptor, 1))
        return vtlMakeError(VTL_ERROR_SOCKET_SETUP_FAILED, "Created server socket failed to enter a listen state");
    if (!vtlPlatform_SocketSetNonBlocking(descriptor))
        return vtlMakeError(VTL_ERROR_SOCKET_SETUP_FAILED,
                            "Created server socket failed to switch to a non-blocking state");
    return VTL_ERROR_NONE;
}

vtlError TCPSocket_AcceptConnection(TCPSocket* tcp_socket, TCPSocket** client_out)
{
    VTL_ASSERT(tcp_socket != nullptr && client_out != nullptr);
    *client_out = nullptr;
    SocketStatus status = TCPSocket_PollStatus(tcp_socket);
    if (status.error_state != VTL_ERROR_NONE)
        return status.error_state;
    if (!status.can_read)
        return VTL_ERROR_NONE;

    vtlSocket descriptor = vtlPlatform_SocketAccept(tcp_socket->socket);
    if (descriptor == VTL_INVALID_SOCKET)
        return vtlMakeError(VTL_ERROR_SOCKET_CREATE_FAILED, "Server failed to accept connection from client");

    TCPSocket* client = TCPSocket_Create();
    if (client == nullptr) {
        vtlPlatform_SocketClose(descriptor, 0);
        return VTL_ERROR_OUT_OF_MEMORY;
    }
    client->socket = descriptor;
    *client_out = client;
    return VTL_ERROR_NONE;
}

SocketStatus TCPSocket_PollStatus(TCPSocket* tcp_socket)
{
    VTL_ASSERT(tcp_socket != nullptr);
    SocketStatus status = {VTL_FALSE, VTL_FALSE, VTL_ERROR_NONE};
    if (tcp_socket->socket == VTL_INVALID_SOCKET) {
        status.error_state = VTL_ERROR_SOCKET_INVALID;
        return status;
    }

    vtlSocketReadiness readiness;
    if (!vtlPlatform_SocketPoll(tcp_socket->socket, &readiness)) {
        status.error_state = VTL_ERROR_SOCKET_POLL_FAILED;
        return status;
    }
    status.can_read = readiness.readable ? VTL_TRUE : VTL_FALSE;
    status.can_write = readiness.writable ? VTL_TRUE : VTL_FALSE;
    if (readiness.urgent)
        status.error_state = VTL_ERROR_SOCKET_ERROR_STATE;
    return status;
}

/* How far a send has come: when it started and last moved, and the window
   its rate is judged over. */
struct SendProgress {
    uint32_t start;
    uint32_t last_progress;
    uint32_t window_start;
    uint32_t sent_at_window_start;
};

/* Whether a send of length bytes that has sent sent so far must give up.
   Millisecond readings are compared by unsigned difference, which stays
   right when the 32-bit count wraps. */
/* A send that finds the socket full sleeps in the kernel until there is room,
   in slices this long so that its limits are still judged, rather than
   spinning the worker's core for as long as the viewer takes nothing. */
static const uint32_t kSendWaitSliceMs = 2;

static bool SendMustStop(const SendLimits* limits, SendProgress* progress, uint32_t sent, uint32_t length)
{
    uint32_t now = vtlPlatform_Milliseconds();
    if (limits->cancel != nullptr && limits->cancel->load(std::memory_order_relaxed) != 0)
        return true;
    if (now - progress->start > limits->timeout_ms || now - progress->last_progress > limits->stall_ms)
        return true;
    if (now - progress->window_start < TCP_SEND_RATE_WINDOW_MS)
        return false;
    uint32_t left = length - progress->sent_at_window_start;
    uint32_t needed = left < TCP_SEND_RATE_MIN_BYTES ? left : TCP_SEND_RATE_MIN_BYTES;
    if (sent - progress->sent_at_window_start < needed)
        return true;
    progress->window_start = now;
    progress->sent_at_window_start = sent;
    return false;
}

vtlError TCPSocket_SendTimedOut(void) { return vtlMakeError(VTL_ERROR_SEND_TIMEOUT, "Timed out trying to send data"); }

vtlError TCPSocket_SendCounted(TCPSocket* tcp_socket, const void* data, uint32_t length, const SendLimits* limits,
                               uint32_t* sent)
{
    VTL_ASSERT(tcp_socket != nullptr && limits != nullptr && sent != nullptr);
    *sent = 0;
    const uint32_t start = vtlPlatform_Milliseconds();
    SendProgress progress = {start, start, start, 0};
    for (;;) {
        SocketStatus status = TCPSocket_PollStatus(tcp_socket);
        if (status.error_state != VTL_ERROR_NONE)
            return status.error_state;
        if (status.can_write)
            break;
        if (SendMustStop(limits, &progress, *sent, length))
            return TCPSocket_SendTimedOut();
        vtlPlatform_SocketWaitWritable(tcp_socket->socket, kSendWaitSliceMs);
    }

    const uint8_t* bytes = (const uint8_t*)data;
    while (*sent < length) {
        uint32_t count;
        vtlSocketIo io = vtlPlatform_SocketSend(tcp_socket->socket, bytes + *sent, length - *sent, &count);
        if (io == VTL_SOCKET_IO_DONE) {
            *sent += count;
            progress.last_progress = vtlPlatform_Milliseconds();
            continue;
        }
        if (io != VTL_SOCKET_IO_WOULD_BLOCK)
            return VTL_ERROR_SEND_FAILED;
        if (SendMustStop(limits, &progress, *sent, length))
            return TCPSocket_SendTimedOut();
        vtlPlatform_SocketWaitWritable(tcp_socket->socket, kSendWaitSliceMs);
    }
    return VTL_ERROR_NONE;
}

vtlError TCPSocket_Send(TCPSocket* tcp_socket, const void* data, uint32_t length, uint32_t timeout_ms)
{
    // The time-out covers the whole call, not the time since the last progress.
    const SendLimits limits = {timeout_ms, timeout_ms, nullptr};
    uint32_t sent;
    return TCPSocket_SendCounted(tcp_socket, data, length, &limits, &sent);
}

vtlError TCPSocket_ReceiveAvailable(TCPSocket* tcp_socket, void* data, uint32_t length, uint32_t* received)
{
    VTL_ASSERT(tcp_socket != nullptr && received != nullptr);
    *received = 0;
    if (length == 0)
        return VTL_ERROR_NONE;
    vtlSocketIo io = vtlPlatform_SocketReceive(tcp_socket->socket, data, length, received);
    if (io == VTL_SOCKET_IO_DONE)
        return VTL_ERROR_NONE;
    if (io == VTL_SOCKET_IO_WOULD_BLOCK)
        return VTL_ERROR_NO_DATA;
    // Closed: the peer has shut its sending side, and no byte will ever come.
    return VTL_ERROR_RECEIVE_FAILED;
}

void TCPSocket_Close(TCPSocket* tcp_socket)
{
    VTL_ASSERT(tcp_socket != nullptr);
    if (tcp_socket->socket == VTL_INVALID_SOCKET)
        return;
    vtlPlatform_SocketClose(tcp_socket->socket, kCloseDrainLimit);
    tcp_socket->socket = VTL_INVALID_SOCKET;
}
