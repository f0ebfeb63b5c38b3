/*
 * The .rbin framing reader (see rbin_reader.h). One thread; reads only.
 * The window grows to the largest message seen, so memory stays bounded by
 * one message, never by the file.
 */
#include "tools/capture/rbin_reader.h"

#include <string.h>

static const size_t kReadAhead = 1u << 20;

RbinOpenResult RbinReader_Open(RbinReader* reader, FILE* file)
{
    reader->file = file;
    reader->file_size = 0;
    reader->offset = 0;
    reader->window.clear();
    reader->window_start = reader->window_end = 0;
    reader->end = RBIN_END_NONE;
    reader->end_size = 0;
    // The size of the file is what lets a damaged size field be recognised
    // before anything is allocated for it.
    if (fseeko(file, 0, SEEK_END) != 0)
        return RBIN_OPEN_READ_FAILED;
    off_t size = ftello(file);
    if (size < 0 || fseeko(file, 0, SEEK_SET) != 0)
        return RBIN_OPEN_READ_FAILED;
    reader->file_size = (uint64_t)size;
    char magic[RBIN_MAGIC_SIZE];
    size_t got = fread(magic, 1, sizeof(magic), file);
    if (got < sizeof(magic) && ferror(file))
        return RBIN_OPEN_READ_FAILED;
    if (got < sizeof(magic) || memcmp(magic, RBIN_MAGIC, RBIN_MAGIC_SIZE) != 0)
        return RBIN_OPEN_NOT_RECORDING;
    reader->offset = RBIN_MAGIC_SIZE;
    return RBIN_OPEN_OK;
}

bool RbinReader_Rewind(RbinReader* reader)
{
    reader->window_start = reader->window_end = 0;
    reader->end = RBIN_END_NONE;
    reader->end_size = 0;
    reader->offset = RBIN_MAGIC_SIZE;
    clearerr(reader->file);
    return fseeko(reader->file, RBIN_MAGIC_SIZE, SEEK_SET) == 0;
}

/* Makes `count` bytes from the window start available; false on a read error or the end of the file. */
static bool Fill(RbinReader* reader, size_t count)
{
    size_t held = reader->window_end - reader->window_start;
    if (held >= count)
        return true;
    if (reader->window_start > 0) {
        memmove(reader->window.data(), reader->window.data() + reader->window_start, held);
        reader->window_start = 0;
        reader->window_end = held;
    }
    // Read ahead, but never beyond the end of the file: small files get small windows.
    size_t wanted = count > kReadAhead ? count : kReadAhead;
    uint64_t in_file = reader->file_size - reader->offset;
    if (wanted > in_file && in_file >= count)
        wanted = (size_t)in_file;
    if (reader->window.size() < wanted)
        reader->window.resize(wanted);
    while (reader->window_end < count) {
        size_t got = fread(reader->window.data() + reader->window_end, 1, reader->window.size() - reader->window_end,
                           reader->file);
        if (got == 0)
            return false;
        reader->window_end += got;
    }
    return true;
}

bool RbinReader_Next(RbinReader* reader, RbinMessage* message)
{
    if (reader->end != RBIN_END_NONE)
        return false;
    uint64_t remaining = reader->file_size > reader->offset ? reader->file_size - reader->offset : 0;
    if (remaining == 0)
        return false;
    if (remaining < RBIN_MESSAGE_HEADER_SIZE) {
        reader->end = RBIN_END_TRUNCATED;
        return false;
    }
    if (!Fill(reader, RBIN_MESSAGE_HEADER_SIZE)) {
        reader->end = ferror(reader->file) ? RBIN_END_READ_FAILED : RBIN_END_TRUNCATED;
        return false;
    }
    const uint8_t* header = reader->window.data() + reader->window_start;
    uint32_t size;
    memcpy(&size, header + 4, 4);
    reader->end_size = size;
    if (size < RBIN_MESSAGE_HEADER_SIZE) {
        reader->end = RBIN_END_BAD_FRAMING;
        return false;
    }
    if (size > remaining) {
        reader->end = RBIN_END_TRUNCATED;
        return false;
    }
    if (!Fill(reader, size)) {
        // The file shrank while it was read, or the disk failed.
        reader->end = ferror(reader->file) ? RBIN_END_READ_FAILED : RBIN_END_TRUNCATED;
        return false;
    }
    message->bytes = reader->window.data() + reader->window_start;
    memcpy(message->id, message->bytes, 4);
    message->id[4] = 0;
    message->size = size;
    message->offset = reader->offset;
    reader->window_start += size;
    reader->offset += size;
    return true;
}

bool Rbin_IsRecordedKind(const char id[4])
{
    return memcmp(id, "SSMP", 4) == 0 || memcmp(id, "LOGM", 4) == 0 || memcmp(id, "SMPL", 4) == 0 ||
        memcmp(id, "PSNP", 4) == 0;
}
