/*
 * MurmurHash3, 32-bit variant for x86, exactly as published (4-byte
 * little-endian blocks, the standard tail and final mix), and name lengths.
 * Called on any thread; never allocates or locks.
 */
#include "vantrel/util/name_hash.h"

#include <string.h>

#include "vantrel/core/base/error.h"

// Hashes bytes to 32 bits, measures names up to a limit, and copies a name with its hash into a
// queue message. The hash takes whole blocks first, then the leftover bytes, then the length.
static inline uint32_t RotateLeft32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

VTL_API uint32_t _vtl_HashString32(const void* data, int32_t length, uint32_t seed)
{
    VTL_ASSERT(length >= 0);
    const uint8_t* bytes = (const uint8_t*)data;
    const int32_t nb_blocks = length / 4;
    const uint32_t c1 = 0xcc9e2d51;
    const uint32_t c2 = 0x1b873593;
    uint32_t h1 = seed;

    for (int32_t i = 0; i < nb_blocks; i++) {
        uint32_t k1;
        // Copied rather than read through a uint32_t pointer, as data may have any alignment.
        memcpy(&k1, bytes + i * 4, 4); // the blocks are little-endian on every supported processor
        k1 *= c1;
        k1 = RotateLeft32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = RotateLeft32(h1, 13);
        h1 = h1 * 5 + 0xe6546b64;
    }

    const uint8_t* tail = bytes + nb_blocks * 4;
    uint32_t k1 = 0;
    // For length 11 the blocks cover bytes 0 to 7 and the tail takes 8 to 10; a multiple of 4
    // leaves h1 alone here.
    switch (length & 3) {
    case 3:
        k1 ^= (uint32_t)tail[2] << 16;
        [[fallthrough]];
    case 2:
        k1 ^= (uint32_t)tail[1] << 8;
        [[fallthrough]];
    case 1:
        k1 ^= tail[0];
        k1 *= c1;
        k1 = RotateLeft32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
    }

    // Zero bytes in the tail leave k1 unchanged, so the length tells "a" from "a" and a zero byte.
    h1 ^= (uint32_t)length;
    h1 ^= h1 >> 16;
    h1 *= 0x85ebca6b;
    h1 ^= h1 >> 13;
    h1 *= 0xc2b2ae35;
    h1 ^= h1 >> 16;
    return h1;
}

uint32_t Name_Length(const char* name, uint32_t max_length)
{
    if (name == nullptr)
        return 0;
    uint32_t length = 0;
    while (length < max_length && name[length] != 0)
        length++;
    return length;
}
