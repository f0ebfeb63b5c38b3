/*
 * The outbox: the one way the worker's message builders (sample trees,
 * sample names, property snapshots, log lines) get a buffer to build in and
 * hand the built message to the viewer and the log file, without seeing the
 * server. Worker thread only. The viewer implements it (outbox.cpp).
 */
#ifndef VANTREL_CORE_BASE_OUTBOX_H
#define VANTREL_CORE_BASE_OUTBOX_H

#include "vantrel/core/vantrel.h"

struct Vantrel;
struct Buffer;

/* The instance's message buffer, positioned for a new message: it starts
   at the buffer's used bytes, with the frame-header reserve in front. Each
   Prepare ends the message before it: one not yet sent or logged is dropped. */
vtlError Outbox_Prepare(Vantrel* instance, Buffer** buffer);
/* Sends the message in buffer to the viewer now, after what waits for it,
   without logging it. */
vtlError Outbox_Send(Vantrel* instance, Buffer* buffer, uint32_t timeout_ms);
/* Sends the message in buffer to the viewer (when connected) and appends it,
   without the frame-header reserve, to the log file (when open). The send
   may wait, in order, for the next Outbox_Flush (or until enough messages
   wait to fill one system call); its error, if any, is then reported by
   the send that takes it. */
vtlError Outbox_SendAndLog(Vantrel* instance, Buffer* buffer, uint32_t timeout_ms);
/* Writes the logged messages that wait to the log file and sends what waits
   for the viewer; the worker calls it once an update, and before the
   recording is closed. */
vtlError Outbox_Flush(Vantrel* instance);
/* Appends the message, without the frame-header reserve, to the log file
   only (when open). */
void Outbox_Log(Vantrel* instance, const Buffer* buffer);
/* The worker's first and last steps: starting the helpers that send the
   viewer's batches and write the log file's while the worker builds the
   next ones, and ending them once the batches in their hands are done.
   Without a helper (none started, or none could be) the worker makes
   those system calls itself. */
void Outbox_Start(Vantrel* instance);
void Outbox_Stop(Vantrel* instance);
/* True when no log batch is being written: the log file's state (its
   stop, its note, what it gathers) may then be read and written. */
bool Outbox_LogIdle(const Vantrel* instance);

#endif
