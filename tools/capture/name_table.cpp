/*
 * Hash-to-name look-ups (see name_table.h). One thread.
 */
#include "tools/capture/name_table.h"

#include <stdio.h>

#include <vector>

void NameTable_Add(NameTable* table, uint32_t hash, const std::string& name) { table->names.emplace(hash, name); }

// The pointer stays valid while names are added, since a rehash of an unordered_map does not move
// its elements.
const std::string* NameTable_Find(const NameTable& table, uint32_t hash)
{
    auto found = table.names.find(hash);
    return found == table.names.end() ? nullptr : &found->second;
}

std::string NameTable_Display(const NameTable& table, uint32_t hash)
{
    if (const std::string* name = NameTable_Find(table, hash))
        return *name;
    // Holds nine characters and the terminator; 0x1a2b gives #00001a2b.
    char text[16];
    snprintf(text, sizeof(text), "#%08x", hash);
    return text;
}

std::string NameTable_PropertyPath(const NameTable& table, const DecodedSnapshot& snapshot, uint32_t index)
{
    // Collected from the property upwards, leaving out the root at index 0, then joined backwards.
    // Index 0 itself gives an empty path.
    std::vector<uint32_t> chain;
    // Parents always precede their children, so the walk ends at the root.
    for (uint32_t at = index; at != NO_PARENT && at != 0; at = snapshot.properties[at].parent)
        chain.push_back(at);
    std::string path;
    // i is unsigned, so it is tested before the decrement and the loop ends after 0.
    for (size_t i = chain.size(); i-- > 0;) {
        if (!path.empty())
            path += '/';
        path += NameTable_Display(table, snapshot.properties[chain[i]].name_hash);
    }
    return path;
}
