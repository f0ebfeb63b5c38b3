/*
 * The names of a recording: every "SSMP" name by its 32-bit hash, and the
 * display form of hashes whose name never arrived ("#" and 8 hex digits).
 * Also the slash-separated path of a property inside one snapshot. Grows
 * with the number of distinct names only, never with the file. One thread.
 */
#ifndef VANTREL_TOOLS_CAPTURE_NAME_TABLE_H
#define VANTREL_TOOLS_CAPTURE_NAME_TABLE_H

#include <stdint.h>

#include <string>
#include <unordered_map>

#include "tools/capture/message_decoder.h"

struct NameTable {
    std::unordered_map<uint32_t, std::string> names;
};

/* Keeps the first name seen for a hash: a recording never renames one. */
void NameTable_Add(NameTable* table, uint32_t hash, const std::string& name);

/* The name, or null when the recording never named this hash. */
const std::string* NameTable_Find(const NameTable& table, uint32_t hash);

/* The name, or "#" and the hash in 8 hex digits. */
std::string NameTable_Display(const NameTable& table, uint32_t hash);

/* "Group/Sub group/Name" for a property of a snapshot, without the root. */
std::string NameTable_PropertyPath(const NameTable& table, const DecodedSnapshot& snapshot, uint32_t index);

#endif
