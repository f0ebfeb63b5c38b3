/*
 * The outbox: the one way the worker's message builders (sample trees,
 * sample names, property snapshots, log lines) get a buffer to build in and
 * hand the built message on, to the viewer and to the log file, without
 * seeing either. Worker thread only, once the instance runs.
 *
 * It holds the one buffer between a built message and the log file's
 * write: while the instance records, logged messages stay where they were
 * built, one after the other, and go to the file in one write when the next
 * message starts once OUTBOX_LOG_BATCH_BYTES wait, or at the flush that
 * ends each update. Each new message is built right after the last one, so
 * its frame-header reserve is the tail of the record before it, kept aside
 * while the viewer's frame is made there. The frame-header reserve never
 * reaches the file.
 *
 * The viewer is a sink that the assembly sets (the server); the outbox
 * knows nothing of it but these calls.
 */
#ifndef VANTREL_UTIL_OUTBOX_H
#define VANTREL_UTIL_OUTBOX_H

#include <stdio.h>

#include "vantrel/core/base/log_file.h"
#include "vantrel/core/vantrel.h"

struct Buffer;

/* Logged bytes that wait before they go to the log file in one system
   call: at a million records a second, 64 KiB writes cost the worker half
   again as much kernel time as 1 MiB ones. */
#define OUTBOX_LOG_BATCH_BYTES 1048576u

/* Where viewer messages go. Each message starts with the frame-header
   reserve (WEBSOCKET_HEADER_RESERVE bytes) into which the sink may write. */
struct OutboxViewer {
    void* context;
    /* The message may wait, in order, for the next send or flush. */
    vtlError (*queue)(void* context, void* data, uint32_t length, uint32_t timeout_ms);
    /* The message goes now, after what waits. */
    vtlError (*send)(void* context, void* data, uint32_t length, uint32_t timeout_ms);
    /* What waits goes now. */
    vtlError (*flush)(void* context);
};

struct Outbox {
    Buffer* message_buffer; /* every message is built here */
    uint32_t message_start; /* where the message being built starts in message_buffer */
    uint32_t logged_end;    /* end of the records that wait there for the log file, or 0 */
    /* The instance's log file (null when none) and the writer of its own
       recording; other streams take each message as it comes. */
    FILE* const* log_file;
    LogFileState* log_state;
    OutboxViewer viewer;
};

/* An outbox with its message buffer; the viewer sink is the caller's to
   set. On failure nothing stays allocated and *outbox is null. */
vtlError Outbox_Create(Outbox** outbox, FILE* const* log_file, LogFileState* log_state);
/* Null is ignored. */
void Outbox_Destroy(Outbox* outbox);
/* The message buffer, positioned for a new message: it starts at the
   buffer's used bytes, with the frame-header reserve in front. Each Prepare
   ends the message before it: one not yet sent or logged is dropped. */
vtlError Outbox_Prepare(Outbox* outbox, Buffer** buffer);
/* Sends the message in buffer to the viewer now, after what waits for it,
   without logging it. */
vtlError Outbox_Send(Outbox* outbox, Buffer* buffer, uint32_t timeout_ms);
/* Sends the message in buffer to the viewer and logs it. The send may wait,
   in order, for the next Outbox_Flush (or until enough messages wait to
   fill one system call); its error, if any, is then reported by the send
   that takes it. */
vtlError Outbox_SendAndLog(Outbox* outbox, Buffer* buffer, uint32_t timeout_ms);
/* Appends the message, without the frame-header reserve, to the log file
   only (when open). */
void Outbox_Log(Outbox* outbox, const Buffer* buffer);
/* Writes the logged messages that wait to the log file and sends what waits
   for the viewer; the worker calls it once an update, and before the
   recording is closed. */
vtlError Outbox_Flush(Outbox* outbox);

#endif
