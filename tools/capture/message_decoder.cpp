/*
 * Body decoders of the recorded message kinds (see message_decoder.h). Pure;
 * any thread. Trees and snapshots nest through their child counts, which are
 * walked with explicit stacks: a damaged message may claim any depth.
 */
#include "tools/capture/message_decoder.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "tools/capture/capture_status.h"
#include "tools/capture/rbin_reader.h"

namespace {

/* Little-endian reads bounded by the message end; the first failure sticks. */
struct BodyReader {
    // Points at the message's header, not its body, so positions count from the start of the
    // message.
    const uint8_t* message;
    // Never passes end, which keeps end - position from wrapping.
    uint32_t position;
    uint32_t end;
    const char* failed_field; /* null while every read fitted */
};

// Starts just past the header. The size must have passed CheckSize: with a size of 4, the
// remaining length would wrap to a huge number.
BodyReader BodyReader_Make(const uint8_t* message, uint32_t size)
{
    return BodyReader{message, RBIN_MESSAGE_HEADER_SIZE, size, nullptr};
}

// Checks for room without moving the position. Only the first field that did not fit is recorded,
// since what fails after it is a consequence.
bool BodyReader_Need(BodyReader* reader, uint32_t count, const char* field)
{
    if (reader->failed_field)
        return false;
    // Compares with what is left and doesn't add to position, because a claimed length can be near
    // 2^32: 12 + 0xFFFFFFFF would wrap to 11 and seem to fit.
    if (count > reader->end - reader->position) {
        reader->failed_field = field;
        return false;
    }
    return true;
}

/* One little-endian field, or zero once a read did not fit. */
template <typename T> T BodyReader_Read(BodyReader* reader, const char* field)
{
    T value = 0;
    if (BodyReader_Need(reader, sizeof(T), field)) {
        // Copied bytewise because a double may lie at an offset that is only a multiple of 4. The
        // bytes are taken in the host's order, so the host has to be little-endian.
        memcpy(&value, reader->message + reader->position, sizeof(T));
        reader->position += sizeof(T);
    }
    return value;
}

// The length is checked before the string is built, so a false one can't cause a large allocation.
// On failure the text is cleared, so a reused string doesn't keep its old content.
void BodyReader_Text(BodyReader* reader, uint32_t length, std::string* text, const char* field)
{
    if (BodyReader_Need(reader, length, field)) {
        text->assign((const char*)reader->message + reader->position, length);
        reader->position += length;
    } else {
        text->clear();
    }
}

// Declared separately to carry the attribute, which lets the compiler check the arguments against
// the format.
bool Fail(std::string* error, const char* format, ...) __attribute__((format(CAPTURE_PRINTF_FORMAT, 2, 3)));

// Returns false so that a decoder can set the error and leave in one statement. Messages are cut
// to 199 characters.
bool Fail(std::string* error, const char* format, ...)
{
    char text[200];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    error->assign(text);
    return false;
}

/* After the body only the alignment (at most 3 zero bytes) may remain. */
bool Finish(const BodyReader& reader, std::string* error)
{
    // Reports the read that did not fit, so decoders also call this midway to turn a failed read
    // into an error.
    if (reader.failed_field)
        return Fail(error, "the %s runs past the end of the message", reader.failed_field);
    uint32_t left = reader.end - reader.position;
    // A log line of 5 characters ends at 8 + 4 + 5 = 17 in a message of 20 bytes, which leaves 3
    // and passes.
    if (left >= 4)
        return Fail(error, "%u bytes follow the body", left);
    return true;
}

// Every decoder runs this before making a BodyReader. A bare header of 8 bytes passes, and the
// first field read then fails.
bool CheckSize(uint32_t size, std::string* error)
{
    if (size < RBIN_MESSAGE_HEADER_SIZE)
        return Fail(error, "the size %u is below the 8-byte header", size);
    if (size % 4 != 0)
        return Fail(error, "the size %u is not a multiple of 4", size);
    return true;
}

bool ValidTime(double value) { return isfinite(value) && value >= 0; }

} // namespace

// Reads straight through and checks once at the end, as a failed read yields zero or empty text
// and makes the later ones fail too. After a failure the output may be partly filled, so it counts
// only when the result is true.
bool Decode_Name(const uint8_t* message, uint32_t size, NameMessage* out, std::string* error)
{
    if (!CheckSize(size, error))
        return false;
    BodyReader reader = BodyReader_Make(message, size);
    out->hash = BodyReader_Read<uint32_t>(&reader, "name hash");
    uint32_t length = BodyReader_Read<uint32_t>(&reader, "name length");
    BodyReader_Text(&reader, length, &out->name, "name");
    return Finish(reader, error);
}

bool Decode_LogLine(const uint8_t* message, uint32_t size, std::string* text, std::string* error)
{
    if (!CheckSize(size, error))
        return false;
    BodyReader reader = BodyReader_Make(message, size);
    uint32_t length = BodyReader_Read<uint32_t>(&reader, "log text length");
    BodyReader_Text(&reader, length, text, "log text");
    return Finish(reader, error);
}

// Rebuilds the tree from samples stored parent first, each followed by its children's subtrees.
// The output can be reused between calls, but after a failure its samples may be partly filled and
// must not be used.
bool Decode_SampleTree(const uint8_t* message, uint32_t size, DecodedTree* out, std::string* error)
{
    out->samples.clear();
    if (!CheckSize(size, error))
        return false;
    BodyReader reader = BodyReader_Make(message, size);
    uint32_t name_length = BodyReader_Read<uint32_t>(&reader, "thread name length");
    BodyReader_Text(&reader, name_length, &out->thread_name, "thread name");
    uint32_t count = BodyReader_Read<uint32_t>(&reader, "sample count");
    out->partial = BodyReader_Read<uint32_t>(&reader, "partial-tree flag") != 0;
    // Bytes up to the next multiple of 4: a thread name of 5 characters puts the position at 25,
    // so 3 bytes follow and the samples start at 28. At a multiple of 4 the outer mask turns 4
    // into 0.
    out->alignment = (4 - (reader.position & 3)) & 3;
    BodyReader_Need(&reader, out->alignment, "alignment");
    // Has to stop here, because the loop below reads the bytes directly, without the reader's
    // bounds check.
    if (reader.failed_field)
        return Finish(reader, error);
    for (uint32_t i = 0; i < out->alignment; i++)
        if (message[reader.position + i] != 0)
            return Fail(error, "the alignment after the tree header holds a non-zero byte");
    reader.position += out->alignment;
    uint32_t room = (reader.end - reader.position) / SAMPLE_RECORD_SIZE;
    // The loop below reads its first sample before testing anything, so it relies on there being
    // one.
    if (count == 0)
        return Fail(error, "the tree declares no samples");
    // Tested before the resize, so a damaged count can't ask for more memory than the message
    // could fill.
    if (count > room)
        return Fail(error, "the tree declares %u samples but has room for %u", count, room);

    out->samples.resize(count);
    // Open samples and the children each still expects, innermost last.
    std::vector<uint32_t> open;
    std::vector<uint32_t> children_left;
    uint32_t next = 0;
    do {
        uint32_t parent = NO_PARENT;
        if (!open.empty()) {
            // This sample's subtree is complete. The continue goes to the loop's condition, so
            // closing the root ends the walk.
            if (children_left.back() == 0) {
                open.pop_back();
                children_left.pop_back();
                continue;
            }
            // Keeps next inside the samples vector when the child counts promise more than was
            // declared.
            if (next == count)
                return Fail(error, "the child counts hold more samples than the %u declared", count);
            // Counted off when the child starts, so the parent closes as soon as its last child's
            // subtree has ended.
            children_left.back()--;
            parent = open.back();
        }
        DecodedSample& sample = out->samples[next];
        sample.name_hash = BodyReader_Read<uint32_t>(&reader, "sample name hash");
        sample.unique_id = BodyReader_Read<uint32_t>(&reader, "sample id");
        for (int channel = 0; channel < 3; channel++)
            sample.colour[channel] = BodyReader_Read<uint8_t>(&reader, "colour");
        sample.depth = BodyReader_Read<uint8_t>(&reader, "depth"); // wraps at 256: the child counts are authoritative
        sample.start = BodyReader_Read<double>(&reader, "sample start");
        sample.length = BodyReader_Read<double>(&reader, "sample length");
        sample.self = BodyReader_Read<double>(&reader, "self time");
        sample.reserved = BodyReader_Read<double>(&reader, "reserved field");
        sample.calls = BodyReader_Read<uint32_t>(&reader, "call count");
        sample.max_recursion = BodyReader_Read<uint32_t>(&reader, "recursion depth");
        sample.children = BodyReader_Read<uint32_t>(&reader, "child count");
        // The true depth, 0 for the root, taken from the number of open ancestors and so not
        // subject to the wrap of the depth byte.
        sample.level = (uint32_t)open.size();
        sample.parent = parent;
        if (reader.failed_field)
            return Finish(reader, error);
        if (!ValidTime(sample.start) || !ValidTime(sample.length) || !ValidTime(sample.self))
            return Fail(error, "sample %u has a negative or non-finite time", next);
        // Leaves are pushed too and close on the next pass. A root with leaves A and B goes: read
        // root, read A, close A, read B, close B, close root, with next at 3.
        open.push_back(next);
        children_left.push_back(sample.children);
        next++;
    } while (!open.empty());
    // The tree closed early: 5 samples declared, but a root with two leaves accounts for only 3.
    if (next != count)
        return Fail(error, "the tree declares %u samples but holds %u", count, next);
    return Finish(reader, error);
}

// The table is indexed by type number, so its order must follow the PROPERTY_ constants, with f64
// last. A higher number prints as, for example, "type 9".
std::string PropertyType_Name(uint32_t type)
{
    static const char* const names[] = {"group", "bool", "s32", "u32", "f32", "s64", "u64", "f64"};
    if (type <= PROPERTY_F64)
        return names[type];
    return "type " + std::to_string(type);
}

// Finds each property's parent from the child counts, as for samples, but accepts a snapshot with
// no properties at all.
bool Decode_Snapshot(const uint8_t* message, uint32_t size, DecodedSnapshot* out, std::string* error)
{
    out->properties.clear();
    if (!CheckSize(size, error))
        return false;
    BodyReader reader = BodyReader_Make(message, size);
    uint32_t count = BodyReader_Read<uint32_t>(&reader, "property count");
    out->frame = BodyReader_Read<uint32_t>(&reader, "property frame");
    if (reader.failed_field)
        return Finish(reader, error);
    // Divides by the smallest record, so this is only an upper bound that limits the resize.
    // Records with values are longer, and their reads are checked one by one.
    uint32_t room = (reader.end - reader.position) / PROPERTY_RECORD_WITHOUT_VALUES_SIZE;
    if (count > room)
        return Fail(error, "the snapshot declares %u properties but has room for %u", count, room);

    out->properties.resize(count);
    std::vector<uint32_t> open;
    std::vector<uint32_t> children_left;
    for (uint32_t index = 0; index < count; index++) {
        DecodedProperty& property = out->properties[index];
        property.name_hash = BodyReader_Read<uint32_t>(&reader, "property name hash");
        property.path_hash = BodyReader_Read<uint32_t>(&reader, "property path hash");
        // Wraps at 256: the child counts are authoritative.
        property.depth_word = BodyReader_Read<uint32_t>(&reader, "property depth");
        property.type = BodyReader_Read<uint32_t>(&reader, "property type");
        // Groups carry two zero values; types past the last known one carry none.
        property.has_value = property.type > PROPERTY_GROUP && property.type <= PROPERTY_F64;
        property.value = property.previous_value = 0;
        // A group's two values are read to step over them, although has_value stays false for it.
        if (property.type <= PROPERTY_F64) {
            property.value = BodyReader_Read<double>(&reader, "property value");
            property.previous_value = BodyReader_Read<double>(&reader, "previous value");
        }
        property.previous_value_frame = BodyReader_Read<uint32_t>(&reader, "previous value frame");
        property.child_count = BodyReader_Read<uint32_t>(&reader, "child count");
        if (reader.failed_field)
            return Finish(reader, error);
        // One leaf can end several levels at once. If 0 holds only 1, and 1 holds only 2, then a
        // record 3 closes both 1 and 0, finds nothing open and is refused below.
        while (!open.empty() && children_left.back() == 0) {
            open.pop_back();
            children_left.pop_back();
        }
        property.parent = NO_PARENT;
        if (index > 0) {
            if (open.empty())
                return Fail(error, "property %u lies outside the root's subtree", index);
            property.parent = open.back();
            children_left.back()--;
        }
        // Only properties with children are opened, so a leaf never becomes a parent.
        if (property.child_count > 0) {
            open.push_back(index);
            children_left.push_back(property.child_count);
        }
    }
    // Entries with zero left may remain, since they are closed only when another record follows. A
    // root that claims 3 children but has 2 still holds 1 here and fails.
    for (uint32_t left : children_left)
        if (left > 0)
            return Fail(error, "the child counts promise more properties than the snapshot holds");
    return Finish(reader, error);
}
