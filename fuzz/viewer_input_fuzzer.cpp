// The viewer's input through the real server: the input is what a viewer
// sends after its handshake, written into one end of a socket pair whose
// other end is the server's connected viewer. The fuzzer's thread stands in
// for the worker: it runs the server's updates, which read the frames and
// hand each console message to the instance's handler ("GSMP" answers
// from the string table, "CONI" logs and calls the console handler), and
// consumes the messages that result. The input ends with the viewer
// shutting its side, as a viewer that leaves does.
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vantrel/core/assembly/instance.h"
#include "vantrel/core/assembly/worker.h"
#include "vantrel/core/base/thread.h"
#include "vantrel/util/outbox.h"
#include "vantrel/viewer/server.h"
#include "vantrel/viewer/web_socket.h"

static Vantrel* g_instance = nullptr;

/* One update of the stopped worker: what its loop consumes, then the flush. */
static void ConsumeAndFlush()
{
    Vantrel_ConsumeAll(g_instance, nullptr);
    Outbox_Flush(g_instance->outbox);
}

static void DestroyInstance()
{
    Vantrel_DrainMessageQueue(g_instance);
    _vtl_DestroyGlobalInstance(g_instance);
}

static void OnConsoleInput(const char* text, void* context)
{
    (void)context;
    if (strlen(text) > SERVER_MAX_CONSOLE_MESSAGE)
        abort(); // a console message is never longer than the receive area
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    (void)argc;
    (void)argv;
    vtlSettings* settings = _vtl_Settings();
    settings->port = 0; // any free port: the listening socket is not used
    settings->localhost_only = VTL_TRUE;
    settings->console_input_handler = OnConsoleInput;
    // Small batches, with the output read between them, so that no send
    // waits for room in the socket pair.
    settings->max_messages_per_update = 16;
    if (_vtl_CreateGlobalInstance(&g_instance) != VTL_ERROR_NONE)
        abort();
    atexit(DestroyInstance);
    // This thread becomes the only user of the server and the queue.
    vtlThread_Destroy(g_instance->worker_thread);
    g_instance->worker_thread = nullptr;
    // A few names for "GSMP" to find, among them 1, 42 and 4294967295 as hashes.
    static uint32_t hashes[3] = {0};
    _vtl_BeginCPUSample("fuzzed name", 0, &hashes[0]);
    _vtl_EndCPUSample();
    ConsumeAndFlush();
    return 0;
}

/* Reads and discards what the server sent, so that no send ever waits. */
static void DiscardOutput(int descriptor)
{
    char scratch[65536];
    while (recv(descriptor, scratch, sizeof(scratch), MSG_DONTWAIT) > 0) {
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        abort();
    Server* server = g_instance->server;
    WebSocket* viewer = WebSocket_Create();
    if (viewer == nullptr)
        abort();
    viewer->tcp_socket->socket = pair[0];
    viewer->send_opcode = WEBSOCKET_BINARY;
    server->client_socket = viewer;

    size_t written = 0;
    for (int update = 0; update < 64 && server->client_socket != nullptr; update++) {
        if (written < size) {
            ssize_t count = send(pair[1], data + written, size - written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (count > 0)
                written += (size_t)count;
            if (written == size)
                shutdown(pair[1], SHUT_WR);
        }
        Server_Update(server);
        ConsumeAndFlush();
        DiscardOutput(pair[1]);
    }
    if (size == 0)
        shutdown(pair[1], SHUT_WR);
    Server_DisconnectClient(server); // closes pair[0]
    close(pair[1]);
    ConsumeAndFlush();
    return 0;
}
