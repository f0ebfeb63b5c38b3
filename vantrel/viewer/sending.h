/*
 * Sending and recording viewer messages (sending.cpp), log text
 * (log_text.cpp) and the console messages the viewer sends back
 * (console.cpp). _vtl_LogText and QueueLine run on any thread; the rest on
 * the worker thread.
 */
#ifndef VANTREL_VIEWER_SENDING_H
#define VANTREL_VIEWER_SENDING_H

#include "vantrel/core/vantrel.h"

struct Vantrel;
struct Buffer;
struct ThreadProfiler;

/* Send time-outs of the messages built here. */
#define LOGM_SEND_TIMEOUT_MS 20u
#define SSMP_REPLY_TIMEOUT_MS 10u

/* Sends the message in buffer to the viewer (when connected) and appends it,
   without the frame-header reserve, to the log file (when open). */
vtlError Vantrel_SendToViewerAndLog(Vantrel* instance, Buffer* buffer, uint32_t timeout_ms);
/* Queues one prepared line of size bytes whose first 4 are reserved for its
   length; VTL_FALSE when the queue is full and the line is lost. */
vtlBool QueueLine(vtlMessageQueue* queue, char* line, uint32_t size, ThreadProfiler* thread_profiler);
/* Worker: one "LOGM" message for a line of at most 1019 bytes, logged, then
   sent. Does not go through the queue, so it works when the queue is full. */
vtlError Vantrel_SendLogLine(Vantrel* instance, const char* text, uint32_t length);
/* The worker's handling of MsgID_LogText: one "LOGM" message, logged, then sent. */
vtlError Vantrel_SendLogTextMessage(Vantrel* instance, Message* message);
/* The server's receive handler: "GSMP" and "CONI" console messages; context
   is the instance. A non-zero result drops the viewer. */
vtlError Vantrel_ReceiveMessage(void* context, const char* data, uint32_t length);

#endif
