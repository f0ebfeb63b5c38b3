/*
 * Error lines, the ranking of outcomes and printable text (see capture_status.h). Main thread.
 */
#include "tools/capture/capture_status.h"

#include <stdarg.h>
#include <stdio.h>

// Orders the outcomes of reading by severity, so that CaptureStatus_Worse can keep the graver of
// two; on a tie its first argument stays. Statuses without a case of their own, CAPTURE_FAILED
// among them, share the top rank.
static int Rank(CaptureStatus status)
{
    switch (status) {
    case CAPTURE_OK:
        return 0;
    case CAPTURE_UNKNOWN_MESSAGES:
        return 1;
    case CAPTURE_MALFORMED_MESSAGES:
        return 2;
    case CAPTURE_TRUNCATED:
        return 3;
    default:
        return 4;
    }
}

CaptureStatus CaptureStatus_Worse(CaptureStatus a, CaptureStatus b) { return Rank(b) > Rank(a) ? b : a; }

bool CaptureStatus_Unreadable(CaptureStatus status)
{
    return status == CAPTURE_MISSING_INPUT || status == CAPTURE_NOT_A_RECORDING;
}

void Capture_Error(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    fputs("vantrel-capture: ", stderr);
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    va_end(arguments);
}

std::string Capture_Printable(const std::string& text)
{
    std::string shown = text;
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
    // would turn into '?'.
    for (char& c : shown)
        if ((unsigned char)c < 0x20 || c == 0x7F)
            c = '?';
    return shown;
}
