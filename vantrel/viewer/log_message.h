/*
 * Log lines on the worker: each queued line (MsgID_LogText), and each line
 * the worker writes itself, becomes one "LOGM" message, logged, then sent.
 * The application's _vtl_LogText, which cuts text into lines and queues
 * them, is in the assembly (core/assembly/log_text.cpp).
 */
#ifndef VANTREL_VIEWER_LOG_MESSAGE_H
#define VANTREL_VIEWER_LOG_MESSAGE_H

#include "vantrel/core/base/protocol.h"
#include "vantrel/core/vantrel.h"

struct Outbox;

/* The payload of MsgID_LogText: VTL_LOG_LINE_LENGTH_BYTES reserved for the
   line's length, then its characters, VTL_LOG_LINE_AREA_SIZE bytes at most. */
#define VTL_LOG_LINE_AREA_SIZE    1024u
#define VTL_LOG_LINE_LENGTH_BYTES 4u

/* Worker: one "LOGM" message for a line of at most 1019 bytes, logged, then
   sent through the outbox. Does not go
   through the queue, so it works when the queue is full. */
vtlError Outbox_SendLogLine(Outbox* outbox, const char* text, uint32_t length);
/* The worker's handling of MsgID_LogText: one "LOGM" message, logged, then sent. */
vtlError Vantrel_SendLogTextMessage(Outbox* outbox, vtlMessage* message);

#endif
