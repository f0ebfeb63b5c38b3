/*
 * Sending and recording viewer messages, log text, and the console messages
 * the viewer sends back. _vtl_LogText runs on any thread; the rest on the
 * worker thread.
 */
#ifndef VANTREL_VIEWER_SENDING_H
#define VANTREL_VIEWER_SENDING_H

#include "vantrel/core/vantrel.h"

struct Vantrel;
struct Buffer;
struct ThreadProfiler;

/* Sends the message in buffer to the viewer (when connected) and appends it,
   without the frame-header reserve, to the log file (when open). */
vtlError Vantrel_SendToViewerAndLog(Vantrel* instance, Buffer* buffer, uint32_t timeout_ms);
/* Queues one prepared line whose first 4 bytes are reserved for its length. */
vtlBool QueueLine(vtlMessageQueue* queue, char* line, uint32_t size, ThreadProfiler* thread_profiler);
/* The worker's handling of MsgID_LogText: one "LOGM" message. */
vtlError Vantrel_SendLogTextMessage(Vantrel* instance, Message* message);
/* The server's receive handler: "GSMP" and "CONI" console messages. */
vtlError Vantrel_ReceiveMessage(void* context, const char* data, uint32_t length);

#endif
