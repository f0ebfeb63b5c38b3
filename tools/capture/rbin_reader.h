/*
 * Reads a .rbin recording as a stream of framed messages: the 8-byte
 * "VTLBLOGF" header, then messages of a 4-character id, a u32 size that
 * counts the whole message, a body and alignment. Holds at most one message
 * (and a read-ahead window) in memory whatever the size of the file, and
 * never trusts a size before checking it against what the file holds.
 * Called on one thread; the reader owns no FILE (the caller opens and
 * closes it) and never writes.
 */
#ifndef VANTREL_TOOLS_CAPTURE_RBIN_READER_H
#define VANTREL_TOOLS_CAPTURE_RBIN_READER_H

#include <stdint.h>
#include <stdio.h>

#include <vector>

#define RBIN_MAGIC               "VTLBLOGF"
#define RBIN_MAGIC_SIZE          8u
#define RBIN_MESSAGE_HEADER_SIZE 8u

/* How the stream of messages ended. */
enum RbinEnd {
    RBIN_END_NONE = 0,    /* still reading, or every byte was a whole message */
    RBIN_END_TRUNCATED,   /* the file stops inside a message */
    RBIN_END_BAD_FRAMING, /* a message declares a size below its own header */
    RBIN_END_READ_FAILED, /* the operating system reported a read error */
};

/* One message as it lies in the file: id and size included. Valid until the next RbinReader_Next. */
struct RbinMessage {
    char id[5];
    uint32_t size;
    uint64_t offset; /* where it starts in the file */
    const uint8_t* bytes;
};

struct RbinReader {
    FILE* file;
    uint64_t file_size;
    uint64_t offset; /* of the next message */
    std::vector<uint8_t> window;
    size_t window_start; /* bytes of window already handed out */
    size_t window_end;   /* bytes of window filled from the file */
    RbinEnd end;
    uint32_t end_size; /* the declared size of the message that ended the stream */
};

enum RbinOpenResult {
    RBIN_OPEN_OK = 0,
    RBIN_OPEN_READ_FAILED,   /* not seekable, or a read error */
    RBIN_OPEN_NOT_RECORDING, /* shorter than the header or another header */
};

/* Checks the header of an opened file and positions the reader at the first message. */
RbinOpenResult RbinReader_Open(RbinReader* reader, FILE* file);

/* Starts again at the first message (the header was checked by RbinReader_Open). */
bool RbinReader_Rewind(RbinReader* reader);

/* The next whole message, or false at the end of the stream; then `end` says why. */
bool RbinReader_Next(RbinReader* reader, RbinMessage* message);

/* True for the four kinds of message a recording holds: "SSMP", "LOGM", "SMPL", "PSNP". */
bool Rbin_IsRecordedKind(const char id[4]);

#endif
