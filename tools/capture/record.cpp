/*
 * The recorder (see record.h). Main thread. The loop waits at most 100 ms at
 * a time for the next message, so that a signal or the time limit is seen
 * promptly; the output is flushed once a second, so that even a recorder
 * that is killed leaves a file of whole messages up to its last second.
 */
#include "tools/capture/record.h"

#include <errno.h>
#include <inttypes.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "tools/capture/message_decoder.h"
#include "tools/capture/rbin_reader.h"
#include "tools/capture/started_program.h"
#include "tools/capture/web_socket_client.h"

namespace {

const int kConnectTimeoutMs = 5000;
const int kPollMs = 100;
const double kNameGraceSeconds = 1.0; /* how long to wait for outstanding names after the end */
const double kProgressSeconds = 0.25;
const double kFlushSeconds = 1.0;

// volatile sig_atomic_t is the type a handler may store to while the main loop reads it.
volatile sig_atomic_t g_stop_signal = 0;

void OnStopSignal(int signal_number) { g_stop_signal = signal_number; }

// Monotonic, so the time limit, the flushes and the rate do not jump when the wall clock is set.
double NowSeconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

struct Recorder {
    const RecordOptions* options;
    WebSocketClient client;
    FILE* out;
    bool write_failed;
    uint64_t messages;   /* written to the file */
    uint64_t bytes;      /* written to the file, header included */
    uint64_t unknown;    /* of kinds a recording does not hold; skipped */
    uint64_t bad_frames; /* payloads that are not whole messages; skipped */
    std::unordered_set<uint32_t> named;
    std::unordered_set<uint32_t> requested; /* asked for and not yet answered */
    DecodedTree tree;
    DecodedSnapshot snapshot;
    NameMessage name;
    std::string error;
    bool show_progress;
    double started;
    double last_progress;
    uint64_t messages_at_last_rate;
    double last_rate_time;
    double rate;
};

// A failure is only noted here, and bytes advances either way; Record_Run tests the flag at the
// end of a pass. As the stream is buffered, an error may first show in fflush or fclose, so their
// results feed the same flag.
void Write(Recorder* recorder, const uint8_t* bytes, size_t size)
{
    if (fwrite(bytes, 1, size, recorder->out) != size)
        recorder->write_failed = true;
    recorder->bytes += size;
}

/* Asks for a hash's name once; the answer comes back as an "SSMP" message. */
void AskForName(Recorder* recorder, uint32_t hash)
{
    // Hash 0 is never asked for. insert reports a hash that is already waiting, so a name used by
    // many samples costs one request.
    if (hash == 0 || recorder->named.count(hash) || !recorder->requested.insert(hash).second)
        return;
    char request[16];
    // At most 4 letters, 10 digits and the terminator: 15 of the 16 bytes.
    int length = snprintf(request, sizeof(request), "GSMP%" PRIu32, hash);
    WebSocketClient_SendText(&recorder->client, request, (size_t)length, &recorder->error);
}

/* One viewer message: written when it is a recorded kind, its unnamed hashes asked for. */
void HandleMessage(Recorder* recorder, const uint8_t* bytes, uint32_t size, bool names_only)
{
    // HandlePayload guarantees the 8 header bytes and that size lies inside the payload.
    const char* id = (const char*)bytes;
    if (!Rbin_IsRecordedKind(id)) {
        if (memcmp(id, "PING", 4) != 0)
            recorder->unknown++;
        return;
    }
    bool is_name = memcmp(id, "SSMP", 4) == 0;
    // After the end, new trees and snapshots are dropped: they would add hashes to requested, and
    // the wait for outstanding names could then last until the grace period runs out.
    if (names_only && !is_name)
        return;
    // Written before it is decoded and whatever the decoding says: decoding serves only to track
    // names and find hashes, so a message whose body fails is still kept.
    Write(recorder, bytes, size);
    recorder->messages++;
    std::string ignored;
    if (is_name) {
        if (Decode_Name(bytes, size, &recorder->name, &ignored)) {
            recorder->named.insert(recorder->name.hash);
            recorder->requested.erase(recorder->name.hash);
        }
    } else if (memcmp(id, "SMPL", 4) == 0) {
        if (Decode_SampleTree(bytes, size, &recorder->tree, &ignored))
            for (const DecodedSample& sample : recorder->tree.samples)
                AskForName(recorder, sample.name_hash);
    } else if (memcmp(id, "PSNP", 4) == 0) {
        if (Decode_Snapshot(bytes, size, &recorder->snapshot, &ignored))
            for (const DecodedProperty& property : recorder->snapshot.properties)
                AskForName(recorder, property.name_hash);
    }
}

/* A frame's payload holds one message; take every whole message in it all the same. */
void HandlePayload(Recorder* recorder, const std::vector<uint8_t>& payload, bool names_only)
{
    // Advances by the declared sizes: messages of 24 and 16 bytes in a 40-byte payload move it
    // from 0 to 24 to 40.
    size_t at = 0;
    while (at < payload.size()) {
        uint32_t size = 0;
        if (payload.size() - at < RBIN_MESSAGE_HEADER_SIZE) {
            recorder->bad_frames++;
            return;
        }
        memcpy(&size, payload.data() + at + 4, 4);
        // The lower bound also guarantees progress, as a size of 0 would keep the loop in place
        // forever. After a bad size the next boundary is unknown, so the rest of the payload is
        // dropped and counted once.
        if (size < RBIN_MESSAGE_HEADER_SIZE || size > payload.size() - at) {
            recorder->bad_frames++;
            return;
        }
        HandleMessage(recorder, payload.data() + at, size, names_only);
        at += size;
    }
}

void ShowProgress(Recorder* recorder, double now, bool final)
{
    // The rate is averaged over at least a second and kept between updates: 250 messages in 1.25 s
    // give 200 msg/s.
    if (now - recorder->last_rate_time >= 1.0) {
        uint64_t arrived = recorder->messages - recorder->messages_at_last_rate;
        recorder->rate = (double)arrived / (now - recorder->last_rate_time);
        recorder->messages_at_last_rate = recorder->messages;
        recorder->last_rate_time = now;
    }
    if (!recorder->show_progress || (!final && now - recorder->last_progress < kProgressSeconds))
        return;
    recorder->last_progress = now;
    // The carriage return redraws the same line and the escape sequence erases what a longer
    // earlier text left; the final call adds the newline that keeps later output off this line.
    fprintf(stderr, "\rrecording %s:%s: %7.0f msg/s, %8.2f MB written, %7.1f s elapsed\x1b[K%s",
            recorder->options->host, recorder->options->port, recorder->rate, (double)recorder->bytes / 1e6,
            now - recorder->started, final ? "\n" : "");
}

void InstallStopHandlers()
{
#if defined(_WIN32)
    // Windows runs the handler on a thread of its own for Ctrl-C (and never
    // raises SIGTERM); every wait of the recorder is bounded, so the loop
    // sees the flag within one wait.
    signal(SIGINT, OnStopSignal);
    signal(SIGTERM, OnStopSignal);
#else
    struct sigaction action { };
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a signal should cut a wait short.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

} // namespace

/* The recording itself, of the started program or of none. */
static CaptureStatus Record_Stream(const RecordOptions& options, StartedProgram* program)
{
    Recorder recorder{};
    recorder.options = &options;
    WebSocketClient_Constructor(&recorder.client);
    g_stop_signal = 0;
    InstallStopHandlers();

    std::string error;
    // The token from the environment, as the profiled program reads it, unless given: a command line is
    // visible to every user of the machine.
    const char* token = options.token != nullptr ? options.token : getenv("VANTREL_TOKEN");
    bool connected =
        WebSocketClient_Connect(&recorder.client, options.host, options.port, token, kConnectTimeoutMs, &error);
    // A program just started listens once it has created its instance.
    double connect_end = NowSeconds() + RECORD_WAIT_FOR_VIEWER_SECONDS;
    while (!connected && program != nullptr && !StartedProgram_Ended(program, false) && NowSeconds() < connect_end &&
           g_stop_signal == 0) {
        struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        WebSocketClient_Destructor(&recorder.client);
        WebSocketClient_Constructor(&recorder.client);
        connected =
            WebSocketClient_Connect(&recorder.client, options.host, options.port, token, kConnectTimeoutMs, &error);
    }
    if (!connected) {
        Capture_Error("cannot reach a vantrel profiler at %s:%s: %s", options.host, options.port, error.c_str());
        WebSocketClient_Destructor(&recorder.client);
        return CAPTURE_UNREACHABLE;
    }
    recorder.out = fopen(options.output, "wb");
    if (!recorder.out) {
        Capture_Error("cannot write %s: %s", options.output, strerror(errno));
        WebSocketClient_Close(&recorder.client);
        WebSocketClient_Destructor(&recorder.client);
        return CAPTURE_UNWRITABLE_OUTPUT;
    }
    static char file_buffer[1 << 20];
    setvbuf(recorder.out, file_buffer, _IOFBF, sizeof(file_buffer));
    Write(&recorder, (const uint8_t*)RBIN_MAGIC, RBIN_MAGIC_SIZE);
    recorder.show_progress = isatty(STDERR_FILENO);
    recorder.started = recorder.last_rate_time = NowSeconds();
    recorder.last_progress = recorder.started - kProgressSeconds;

    CaptureStatus status = CAPTURE_OK;
    std::vector<uint8_t> payload;
    double last_flush = recorder.started;
    double end = options.seconds > 0 ? recorder.started + options.seconds : 0;
    double grace_end = 0;
    for (;;) {
        double now = NowSeconds();
        bool stopping = g_stop_signal != 0 || (end > 0 && now >= end);
        if (stopping && grace_end == 0)
            grace_end = now + kNameGraceSeconds;
        // After the end only the answers to outstanding name requests are awaited.
        if (stopping && (recorder.requested.empty() || now >= grace_end))
            break;
        int wait = kPollMs;
        if (end > 0 && !stopping && (end - now) * 1000 < wait)
            wait = (int)((end - now) * 1000) + 1;
        WebSocketResult result = WebSocketClient_Receive(&recorder.client, wait, &payload, &error);
        if (result == WEB_SOCKET_OK) {
            HandlePayload(&recorder, payload, stopping);
        } else if (result == WEB_SOCKET_CLOSED && recorder.client.close_code == 1000) {
            // The program destroyed its instance: its stream is whole.
            break;
        } else if (result == WEB_SOCKET_CLOSED && program != nullptr) {
            // The started program ended without destroying its instance: its
            // status says how; what it made after the worker's last update
            // may be missing.
            Capture_Error("warning: %s ended its stream without destroying its instance", options.program[0]);
            break;
        } else if (result == WEB_SOCKET_CLOSED || result == WEB_SOCKET_FAILED) {
            ShowProgress(&recorder, NowSeconds(), true);
            std::string how =
                result == WEB_SOCKET_CLOSED ? "closed the connection" : "broke the connection (" + error + ")";
            Capture_Error("the profiler at %s:%s %s after %.1f s; the %" PRIu64 " messages received are kept in %s",
                          options.host, options.port, how.c_str(), NowSeconds() - recorder.started, recorder.messages,
                          options.output);
            status = CAPTURE_CONNECTION_DROPPED;
            break;
        }
        now = NowSeconds();
        if (now - last_flush >= kFlushSeconds) {
            if (fflush(recorder.out) != 0)
                recorder.write_failed = true;
            last_flush = now;
        }
        ShowProgress(&recorder, now, false);
        if (recorder.write_failed)
            break;
    }
    if (status == CAPTURE_OK)
        WebSocketClient_Close(&recorder.client);
    WebSocketClient_Destructor(&recorder.client);
    if (fclose(recorder.out) != 0)
        recorder.write_failed = true;
    if (recorder.write_failed) {
        Capture_Error("cannot write %s: %s; the file holds what was written before", options.output,
                      strerror(errno ? errno : EIO));
        return CAPTURE_UNWRITABLE_OUTPUT;
    }
    if (status == CAPTURE_OK) {
        ShowProgress(&recorder, NowSeconds(), true);
        fprintf(stderr, "vantrel-capture: recorded %" PRIu64 " messages (%.2f MB) in %.1f s to %s\n", recorder.messages,
                (double)recorder.bytes / 1e6, NowSeconds() - recorder.started, options.output);
        if (!recorder.requested.empty())
            Capture_Error("warning: %zu names were asked for and never arrived", recorder.requested.size());
    }
    if (recorder.unknown || recorder.bad_frames)
        Capture_Error("warning: skipped %" PRIu64 " messages of unknown kinds and %" PRIu64 " broken frames",
                      recorder.unknown, recorder.bad_frames);
    return status;
}

CaptureStatus Record_Run(const RecordOptions& options)
{
    if (options.program == nullptr)
        return Record_Stream(options, nullptr);
    StartedProgram program;
    CaptureStatus started = StartedProgram_Start(&program, options.program, RECORD_WAIT_FOR_VIEWER_SECONDS);
    if (started != CAPTURE_OK)
        return started;
    RecordOptions streamed = options;
    streamed.host = "127.0.0.1";
    streamed.port = program.port;
    CaptureStatus status = Record_Stream(streamed, &program);
    // A recording fault is the recorder's own; the program is not left behind.
    if (status != CAPTURE_OK && !StartedProgram_Ended(&program, false))
        StartedProgram_Stop(&program);
    StartedProgram_Ended(&program, true);
    if (status != CAPTURE_OK)
        return status;
    return (CaptureStatus)StartedProgram_ExitStatus(program);
}
