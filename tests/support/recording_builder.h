/*
 * Builds recorded messages byte by byte, as the profiler frames them: a
 * 4-character id, the u32 size of the whole message, the body, zero bytes to
 * a multiple of 4. For tests and benchmarks that need recordings of a known
 * content, or damaged ones. Header-only; any thread.
 */
#ifndef VANTREL_TESTS_CAPTURE_RECORDING_BUILDER_H
#define VANTREL_TESTS_CAPTURE_RECORDING_BUILDER_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace recording {

inline void PutU32(std::string* out, uint32_t value) { out->append((const char*)&value, 4); }
inline void PutF64(std::string* out, double value) { out->append((const char*)&value, 8); }

/* A message with the given id and body; `size_override` replaces the size field when non-zero. */
inline std::string Message(const char* id, const std::string& body, uint32_t size_override = 0)
{
    std::string message(id, 4);
    PutU32(&message, 0);
    message += body;
    while (message.size() % 4)
        message += '\0';
    uint32_t size = size_override ? size_override : (uint32_t)message.size();
    memcpy(&message[4], &size, 4);
    return message;
}

inline std::string Name(uint32_t hash, const std::string& name)
{
    std::string body;
    PutU32(&body, hash);
    PutU32(&body, (uint32_t)name.size());
    return Message("SSMP", body + name);
}

inline std::string Log(const std::string& text)
{
    std::string body;
    PutU32(&body, (uint32_t)text.size());
    return Message("LOGM", body + text);
}

/* One sample record of a tree, in pre-order with its child count. */
struct vtlSample {
    uint32_t name_hash;
    double start;
    double length;
    double self;
    uint32_t calls;
    uint32_t children;
};

inline std::string Tree(const std::string& thread, const std::vector<vtlSample>& samples, bool partial = false)
{
    std::string body;
    PutU32(&body, (uint32_t)thread.size());
    body += thread;
    PutU32(&body, (uint32_t)samples.size());
    PutU32(&body, partial ? 1 : 0);
    while ((body.size() + 8) % 4)
        body += '\0';
    uint32_t id = 1;
    for (const vtlSample& sample : samples) {
        PutU32(&body, sample.name_hash);
        PutU32(&body, id++);
        body += "\xC0\xC0\xC0";
        body += '\0'; // depth: readers go by the child counts
        PutF64(&body, sample.start);
        PutF64(&body, sample.length);
        PutF64(&body, sample.self);
        PutF64(&body, 0);
        PutU32(&body, sample.calls);
        PutU32(&body, 0);
        PutU32(&body, sample.children);
    }
    return Message("SMPL", body);
}

/* One property record of a snapshot, in pre-order; types above 7 carry no values. */
struct Property {
    uint32_t name_hash;
    uint32_t path_hash;
    uint32_t type;
    double value;
    uint32_t children;
};

inline std::string Snapshot(uint32_t frame, const std::vector<Property>& properties)
{
    std::string body;
    PutU32(&body, (uint32_t)properties.size());
    PutU32(&body, frame);
    for (const Property& property : properties) {
        PutU32(&body, property.name_hash);
        PutU32(&body, property.path_hash);
        PutU32(&body, 0);
        PutU32(&body, property.type);
        if (property.type <= 7) {
            PutF64(&body, property.type == 0 ? 0 : property.value);
            PutF64(&body, 0);
        }
        PutU32(&body, 0);
        PutU32(&body, property.children);
    }
    return Message("PSNP", body);
}

inline std::string File(const std::vector<std::string>& messages)
{
    std::string file = "VTLBLOGF";
    for (const std::string& message : messages)
        file += message;
    return file;
}

} // namespace recording

#endif
