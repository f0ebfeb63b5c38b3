/*
 * The viewer's console messages: the server's receive handler answers
 * "GSMP" and passes "CONI" to the application. Worker thread.
 */
#ifndef VANTREL_VIEWER_CONSOLE_H
#define VANTREL_VIEWER_CONSOLE_H

#include "vantrel/core/base/protocol.h"
#include "vantrel/core/vantrel.h"

/* The server's receive handler: "GSMP" and "CONI" console messages; context
   is the instance. A non-zero result drops the viewer. */
vtlError Vantrel_ReceiveMessage(void* context, const char* data, uint32_t length);

#endif
