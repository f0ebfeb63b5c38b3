/*
 * The shared pass over a recording (see recording_scan.h). One thread.
 */
#include "tools/capture/recording_scan.h"

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <utility>

namespace {

/* The partial tree held back per thread. */
typedef std::map<std::string, DecodedTree> HeldTrees;

// The one place a finished tree leaves the scan; a caller with a null tree handler still gets its
// trees counted.
void Release(const ScanHandlers& handlers, const DecodedTree& tree)
{
    if (handlers.tree)
        handlers.tree(handlers.context, tree);
}

// Both trees need at least one sample, since the first is read unchecked. Start times are compared
// exactly, because copies of one open sample carry the same start, while a later run of the same
// job has another.
bool SameTopSample(const DecodedTree& a, const DecodedTree& b)
{
    return a.samples[0].name_hash == b.samples[0].name_hash && a.samples[0].start == b.samples[0].start;
}

// Takes over the content of `tree` by swapping, so the caller must not read it afterwards. Example
// for one thread: a partial tree starting at 100, a second partial at 100 and a complete one at
// 100 hand over just the complete one; if the next tree starts at 900 instead, the held one goes
// out first.
void AddTree(HeldTrees* held, DecodedTree* tree, const ScanHandlers& handlers)
{
    auto found = held->find(tree->thread_name);
    if (found != held->end()) {
        // A new top-level sample means that no fuller copy of the held one is expected. It is
        // released before the new tree is dealt with, which keeps the thread's trees in stream
        // order.
        if (!SameTopSample(found->second, *tree))
            Release(handlers, found->second);
        if (!tree->partial) {
            // The complete tree supersedes what was held, so the entry goes; left in place, the
            // old partial copy would be handed over again at the end of the scan.
            held->erase(found);
            Release(handlers, *tree);
        } else {
            // The newer partial copy takes the slot without copying its samples.
            std::swap(found->second, *tree);
        }
        return;
    }
    // The index operator makes an empty entry for the thread, which the swap then fills.
    if (tree->partial)
        std::swap((*held)[tree->thread_name], *tree);
    else
        Release(handlers, *tree);
}

void NoteMalformed(ScanCounts* counts, const RbinMessage& message, const std::string& error)
{
    // The old count is tested, so just the first problem is described while each one is counted.
    if (counts->malformed++ == 0) {
        // With a four-letter id and a 20-digit offset the text is 37 characters long, so it fits
        // with room to spare.
        char where[64];
        snprintf(where, sizeof(where), "\"%s\" at byte %" PRIu64 ": ", message.id, message.offset);
        counts->first_malformed = where + error;
    }
}

/* An id as text that a terminal shows safely. */
void PrintableId(const char id[4], char out[5])
{
    // Keeps 0x20 to 0x7E. Bytes from 0x80 up fail one of the two tests whether char is signed or
    // not. The bytes 'A', 0x1B, 'B', 0 become "A?B?".
    for (int i = 0; i < 4; i++)
        out[i] = id[i] >= 0x20 && id[i] < 0x7F ? id[i] : '?';
    out[4] = 0;
}

} // namespace

CaptureStatus Recording_Open(const char* path, RbinReader* reader)
{
    FILE* file = fopen(path, "rb");
    if (!file) {
        Capture_Error("cannot open %s: %s", path, strerror(errno));
        return CAPTURE_MISSING_INPUT;
    }
    RbinOpenResult opened = RbinReader_Open(reader, file);
    if (opened == RBIN_OPEN_OK)
        return CAPTURE_OK;
    // Both messages come before fclose, which may change the errno that the second one prints.
    if (opened == RBIN_OPEN_NOT_RECORDING)
        Capture_Error("%s is not a vantrel recording: it does not start with \"VTLBLOGF\"", path);
    else
        Capture_Error("cannot read %s: %s", path, strerror(errno));
    fclose(file);
    // Leaves no pointer to the closed file behind, so the reader cannot be used or closed a second
    // time by mistake.
    reader->file = nullptr;
    return opened == RBIN_OPEN_NOT_RECORDING ? CAPTURE_NOT_A_RECORDING : CAPTURE_MISSING_INPUT;
}

// The decoded objects are declared once and reused for each message, so a handler that needs one
// after it returns has to copy it. A malformed message is noted and skipped before its kind is
// counted or any handler sees it.
CaptureStatus Recording_Scan(RbinReader* reader, const ScanHandlers& handlers, ScanCounts* counts)
{
    *counts = ScanCounts{};
    // An ordered map, so the trees still held at the end come out by thread name, the same way on
    // each run.
    HeldTrees held;
    NameMessage name;
    std::string text;
    DecodedTree tree;
    DecodedSnapshot snapshot;
    std::string error;
    double stream_time = -1;
    RbinMessage message;
    while (RbinReader_Next(reader, &message)) {
        const char* id = message.id;
        if (memcmp(id, "SSMP", 4) == 0) {
            if (!Decode_Name(message.bytes, message.size, &name, &error)) {
                NoteMalformed(counts, message, error);
                continue;
            }
            counts->names++;
            if (handlers.names)
                NameTable_Add(handlers.names, name.hash, name.name);
        } else if (memcmp(id, "LOGM", 4) == 0) {
            if (!Decode_LogLine(message.bytes, message.size, &text, &error)) {
                NoteMalformed(counts, message, error);
                continue;
            }
            counts->log_lines++;
            if (handlers.log_line)
                handlers.log_line(handlers.context, text, stream_time);
        } else if (memcmp(id, "SMPL", 4) == 0) {
            if (!Decode_SampleTree(message.bytes, message.size, &tree, &error)) {
                NoteMalformed(counts, message, error);
                continue;
            }
            counts->trees++;
            if (tree.partial)
                counts->partial_trees++;
            // `top` refers into `tree`, whose content AddTree may swap away, so the time has to be
            // taken before that call.
            const DecodedSample& top = tree.samples[0];
            // Kept as a maximum because trees of different threads need not arrive in order of
            // time: after an end at 500, a tree from 300 with length 100 leaves it at 500. Partial
            // trees move it too.
            if (top.start + top.length > stream_time)
                stream_time = top.start + top.length;
            AddTree(&held, &tree, handlers);
        } else if (memcmp(id, "PSNP", 4) == 0) {
            if (!Decode_Snapshot(message.bytes, message.size, &snapshot, &error)) {
                NoteMalformed(counts, message, error);
                continue;
            }
            counts->snapshots++;
            if (handlers.snapshot)
                handlers.snapshot(handlers.context, snapshot, stream_time);
        } else if (memcmp(id, "PING", 4) != 0 || message.size != RBIN_MESSAGE_HEADER_SIZE) {
            // The profiler records no pings, but a recording may hold them: they are no unknown kind.
            if (counts->unknown++ == 0) {
                // Reached for any other id, and also for a "PING" that is longer than a bare
                // header.
                PrintableId(id, counts->first_unknown_id);
                counts->first_unknown_offset = message.offset;
            }
        }
    }
    // Runs however the reading ended, so jobs still open when a recording breaks off are handed
    // over as well.
    for (auto& [thread, partial] : held)
        Release(handlers, partial);

    CaptureStatus status = CAPTURE_OK;
    if (counts->unknown)
        status = CaptureStatus_Worse(status, CAPTURE_UNKNOWN_MESSAGES);
    if (counts->malformed)
        status = CaptureStatus_Worse(status, CAPTURE_MALFORMED_MESSAGES);
    if (reader->end == RBIN_END_BAD_FRAMING)
        status = CaptureStatus_Worse(status, CAPTURE_MALFORMED_MESSAGES);
    if (reader->end == RBIN_END_TRUNCATED)
        status = CaptureStatus_Worse(status, CAPTURE_TRUNCATED);
    // Assigned rather than compared, so a failed read replaces whatever was found before; this
    // test has to stay the last one.
    if (reader->end == RBIN_END_READ_FAILED)
        status = CAPTURE_MISSING_INPUT;
    return status;
}

void Recording_ReportProblems(const char* path, const RbinReader& reader, const ScanCounts& counts)
{
    switch (reader.end) {
    case RBIN_END_TRUNCATED:
        // A file of 1000 bytes whose last message begins at byte 960 is reported as ending 40
        // bytes into it.
        Capture_Error("warning: %s is cut short: the file ends %" PRIu64 " bytes into the message at byte %" PRIu64
                      "; everything before it was used",
                      path, reader.file_size - reader.offset, reader.offset);
        break;
    case RBIN_END_BAD_FRAMING:
        Capture_Error("warning: %s is damaged at byte %" PRIu64 ": a message declares %u bytes, less than its "
                      "header; everything before it was used",
                      path, reader.offset, reader.end_size);
        break;
    case RBIN_END_READ_FAILED:
        Capture_Error("%s: read error at byte %" PRIu64, path, reader.offset);
        break;
    case RBIN_END_NONE:
        break;
    }
    // Skipped messages are reported apart from how the reading ended, so one scan can print up to
    // three lines.
    if (counts.malformed)
        Capture_Error("warning: %s: skipped %" PRIu64 " malformed message%s (first: %s)", path, counts.malformed,
                      counts.malformed == 1 ? "" : "s", counts.first_malformed.c_str());
    if (counts.unknown)
        Capture_Error("warning: %s: skipped %" PRIu64 " message%s of unknown kinds (first: \"%s\" at byte %" PRIu64 ")",
                      path, counts.unknown, counts.unknown == 1 ? "" : "s", counts.first_unknown_id,
                      counts.first_unknown_offset);
}
