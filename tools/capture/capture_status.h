/*
 * The exit statuses of vantrel-capture, one per kind of outcome, the one
 * place that prints the tool's error and warning lines, and the one filter
 * of the profiled program's text on its way to a terminal. Every sub-command
 * ends with one of these; scripts tell the kinds apart by the number alone.
 * Called on the main thread only.
 */
#ifndef VANTREL_TOOLS_CAPTURE_CAPTURE_STATUS_H
#define VANTREL_TOOLS_CAPTURE_CAPTURE_STATUS_H

#include <string>

enum CaptureStatus {
    CAPTURE_OK = 0,
    CAPTURE_FAILED = 1,              /* anything not listed below */
    CAPTURE_USAGE = 2,               /* the command line is wrong */
    CAPTURE_MISSING_INPUT = 3,       /* the input file cannot be opened or read */
    CAPTURE_NOT_A_RECORDING = 4,     /* the input does not start with "VTLBLOGF" */
    CAPTURE_TRUNCATED = 5,           /* the recording ends inside a message: what precedes it was used */
    CAPTURE_MALFORMED_MESSAGES = 6,  /* messages whose body contradicts their kind were skipped */
    CAPTURE_UNKNOWN_MESSAGES = 7,    /* messages of unknown kinds were skipped */
    CAPTURE_UNWRITABLE_OUTPUT = 8,   /* the output file cannot be created or written */
    CAPTURE_UNREACHABLE = 9,         /* no vantrel profiler could be reached */
    CAPTURE_CONNECTION_DROPPED = 10, /* the profiler closed the connection: what arrived was kept */
};

/* The worse of two outcomes of reading a recording: a cut-short file outranks
   malformed messages, which outrank unknown ones. */
CaptureStatus CaptureStatus_Worse(CaptureStatus a, CaptureStatus b);

/* Whether reading a recording ended in a problem that leaves nothing to use: missing, unreadable or none. */
bool CaptureStatus_Unreadable(CaptureStatus status);

/* The printf dialect of the C library's formatting: mingw-w64's own
   (gnu_printf) on Windows, where the tool is built with it. */
#if defined(__MINGW_PRINTF_FORMAT)
#define CAPTURE_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define CAPTURE_PRINTF_FORMAT printf
#endif

/* "vantrel-capture: <text>" on stderr, one line. */
void Capture_Error(const char* format, ...) __attribute__((format(CAPTURE_PRINTF_FORMAT, 1, 2)));

/* Text from the profiled program as a terminal may show it: control characters (escape sequences among them)
   become '?'. */
std::string Capture_Printable(const std::string& text);

#endif
