/*
 * The names of a recording: every "SSMP" name by its 32-bit hash, and the
 * display form of hashes whose name never arrived ("#" and 8 hex digits).
 * Also the slash-separated path of a property inside one snapshot, and the
 * numbering in order of first use that the exports give names and strings.
 * Grows with the number of distinct names only, never with the file. One
 * thread.
 */
#ifndef VANTREL_TOOLS_CAPTURE_NAME_TABLE_H
#define VANTREL_TOOLS_CAPTURE_NAME_TABLE_H

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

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

/* Values numbered from 0 in the order of their first use. */
template <typename T> struct FirstUseOrder {
    std::unordered_map<T, uint32_t> numbers;
    std::vector<T> values; /* by number */
};

/* The number of `value`: the next one when it is new. */
template <typename T> uint32_t FirstUseOrder_Of(FirstUseOrder<T>* order, const T& value)
{
    auto [slot, added] = order->numbers.emplace(value, (uint32_t)order->values.size());
    if (added)
        order->values.push_back(value);
    return slot->second;
}

#endif
