/*
 * Log text: _vtl_LogText splits an application's text into lines and queues
 * them (any thread); the worker turns each into one "LOGM" message, logged,
 * then sent.
 */
#ifndef VANTREL_VIEWER_LOG_TEXT_H
#define VANTREL_VIEWER_LOG_TEXT_H

#include "vantrel/core/base/protocol.h"
#include "vantrel/core/vantrel.h"

struct Vantrel;
struct vtlMessageProducer;

/* Queues one prepared line of size bytes whose first 4 are reserved for its
   length; VTL_FALSE when the queue is full and the line is lost. */
vtlBool QueueLine(vtlMessageQueue* queue, char* line, uint32_t size, vtlMessageProducer* producer);
/* Worker: one "LOGM" message for a line of at most 1019 bytes, logged, then
   sent. Does not go through the queue, so it works when the queue is full. */
vtlError Vantrel_SendLogLine(Vantrel* instance, const char* text, uint32_t length);
/* The worker's handling of MsgID_LogText: one "LOGM" message, logged, then sent. */
vtlError Vantrel_SendLogTextMessage(Vantrel* instance, vtlMessage* message);

#endif
