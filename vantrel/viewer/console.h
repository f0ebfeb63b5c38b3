/*
 * The viewer's console messages: the server's receive handler answers
 * "GSMP" and passes "CONI" to the application. Worker thread.
 */
#ifndef VANTREL_VIEWER_CONSOLE_H
#define VANTREL_VIEWER_CONSOLE_H

#include "vantrel/core/base/protocol.h"
#include "vantrel/core/vantrel.h"

struct Outbox;
struct StringTable;

/* What the console answers from and hands input to; the assembly fills it
   before the worker starts. */
struct Console {
    StringTable* string_table;   /* the names a "GSMP" asks for */
    Outbox* outbox;              /* carries the "SSMP" replies */
    const vtlSettings* settings; /* its console-input handler, read at each "CONI" */
};

/* The server's receive handler: "GSMP" and "CONI" console messages; context
   is a Console. A non-zero result drops the viewer. */
vtlError Console_ReceiveMessage(void* context, const char* data, uint32_t length);

#endif
