/*
 * Decodes the bodies of the four recorded message kinds: "SSMP" (a name),
 * "LOGM" (a log line), "SMPL" (a thread's sample tree) and "PSNP" (a
 * snapshot of every property). Pure functions over one message's bytes: any
 * thread, no I/O. Every field is checked against the message's size; a body
 * that contradicts it is reported as an error text, never read past.
 */
#ifndef VANTREL_TOOLS_CAPTURE_MESSAGE_DECODER_H
#define VANTREL_TOOLS_CAPTURE_MESSAGE_DECODER_H

#include <stdint.h>

#include <string>
#include <vector>

#define SAMPLE_RECORD_SIZE                  56u
#define PROPERTY_RECORD_WITHOUT_VALUES_SIZE 24u
#define NO_PARENT                           0xFFFFFFFFu

/* Property types as they travel in "PSNP". */
enum PropertyType {
    PROPERTY_GROUP = 0,
    PROPERTY_BOOL,
    PROPERTY_S32,
    PROPERTY_U32,
    PROPERTY_F32,
    PROPERTY_S64,
    PROPERTY_U64,
    PROPERTY_F64,
};

struct NameMessage {
    uint32_t hash;
    std::string name;
};

struct DecodedSample {
    uint32_t name_hash;
    uint32_t unique_id;
    uint8_t colour[3];
    uint8_t depth; /* as sent: the level modulo 256 */
    double start;
    double length;
    double self;
    double reserved; /* sent as zero */
    uint32_t calls;
    uint32_t max_recursion;
    uint32_t children;
    uint32_t level;  /* nesting level from the child counts, 0 for the top-level sample */
    uint32_t parent; /* index of the parent sample, NO_PARENT for the top-level one */
};

/* A tree in depth-first pre-order, as sent. */
struct DecodedTree {
    std::string thread_name;
    bool partial;
    uint32_t alignment; /* zero bytes after the header, up to a multiple of 4 */
    std::vector<DecodedSample> samples;
};

struct DecodedProperty {
    uint32_t name_hash;
    uint32_t path_hash;
    uint32_t depth_word; /* as sent: the level modulo 256 in the top byte */
    uint32_t type;
    bool has_value; /* false for groups and for types without value fields */
    double value;
    double previous_value;
    uint32_t previous_value_frame;
    uint32_t child_count;
    uint32_t parent; /* index in the snapshot, NO_PARENT for the root */
};

struct DecodedSnapshot {
    uint32_t frame;
    std::vector<DecodedProperty> properties;
};

/* Each takes one whole message (header included, `size` bytes) of its kind and
   returns true, or false with a one-line reason in `error`. The outputs are
   overwritten, so one record can be reused for every message. */
bool Decode_Name(const uint8_t* message, uint32_t size, NameMessage* out, std::string* error);
bool Decode_LogLine(const uint8_t* message, uint32_t size, std::string* text, std::string* error);
bool Decode_SampleTree(const uint8_t* message, uint32_t size, DecodedTree* out, std::string* error);
bool Decode_Snapshot(const uint8_t* message, uint32_t size, DecodedSnapshot* out, std::string* error);

/* "group", "bool", "s32", ... or "type N". */
std::string PropertyType_Name(uint32_t type);

#endif
