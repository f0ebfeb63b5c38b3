/*
 * Opening a recording (with the error line when it is missing or is none),
 * and one pass over it for every sub-command that reads one: decodes every
 * message, counts the kinds, skips (and counts) unknown and malformed
 * messages, and hands each decoded message to the caller's handlers in
 * stream order.
 *
 * Sample trees are handed over once final. A partial tree (a copy sent while
 * its top-level sample was still open) is held back per thread until the next
 * tree of that thread arrives: a tree with the same top-level sample replaces
 * it, anything else releases it. So a long job appears once, with its last
 * known content, and a recording that ends while it is open still shows it.
 * Memory: one message plus one held tree per thread. One thread.
 */
#ifndef VANTREL_TOOLS_CAPTURE_RECORDING_SCAN_H
#define VANTREL_TOOLS_CAPTURE_RECORDING_SCAN_H

#include <stdint.h>

#include <string>

#include "tools/capture/capture_status.h"
#include "tools/capture/message_decoder.h"
#include "tools/capture/name_table.h"
#include "tools/capture/rbin_reader.h"

struct ScanCounts {
    uint64_t names;
    uint64_t log_lines;
    uint64_t trees;
    uint64_t partial_trees;
    uint64_t snapshots;
    uint64_t unknown;
    uint64_t malformed;
    char first_unknown_id[5];
    uint64_t first_unknown_offset;
    std::string first_malformed; /* "SMPL at byte N: reason" */
};

/* Where the messages go; any may be null. `stream_time` is the latest sample end seen so far
   in stream order (microseconds), or a negative number before the first tree. */
struct ScanHandlers {
    void* context;
    NameTable* names; /* receives every name */
    void (*log_line)(void* context, const std::string& text, double stream_time);
    void (*tree)(void* context, const DecodedTree& tree);
    void (*snapshot)(void* context, const DecodedSnapshot& snapshot, double stream_time);
};

/* Opens a recording for reading and checks its header: the caller closes `reader->file`. On failure says why (one
   line) and returns CAPTURE_MISSING_INPUT or CAPTURE_NOT_A_RECORDING, leaving nothing open. */
CaptureStatus Recording_Open(const char* path, RbinReader* reader);

/* Reads every message from the reader's position; returns CAPTURE_OK or the worst
   problem met (truncated, malformed, unknown; a read failure is CAPTURE_MISSING_INPUT). */
CaptureStatus Recording_Scan(RbinReader* reader, const ScanHandlers& handlers, ScanCounts* counts);

/* One warning line per problem of a finished scan, naming the file. */
void Recording_ReportProblems(const char* path, const RbinReader& reader, const ScanCounts& counts);

#endif
