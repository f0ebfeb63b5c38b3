/*
 * SHA-1 over a block of memory in one call: the message is processed in
 * 64-byte blocks, and the final one or two blocks are padded with 0x80,
 * zeros and the bit length as a 64-bit big-endian number. Never allocates.
 */
#include "vantrel/viewer/sha1.h"

#include <string.h>

static inline uint32_t RotateLeft(uint32_t value, uint32_t bits) { return (value << bits) | (value >> (32 - bits)); }

static void SHA1_ProcessBlock(uint32_t state[5], const uint8_t block[64])
{
    uint32_t w[80];
    for (int i = 0; i < 16; i++)
        w[i] = (uint32_t)block[4 * i] << 24 | (uint32_t)block[4 * i + 1] << 16 | (uint32_t)block[4 * i + 2] << 8 |
            (uint32_t)block[4 * i + 3];
    for (int i = 16; i < 80; i++)
        w[i] = RotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        uint32_t next = RotateLeft(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = RotateLeft(b, 30);
        b = a;
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void SHA1_Calculate(uint8_t digest_out[SHA1_DIGEST_SIZE], const void* data, uint32_t length)
{
    uint32_t state[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    const uint8_t* bytes = (const uint8_t*)data;
    uint32_t whole_blocks = length / 64;
    for (uint32_t i = 0; i < whole_blocks; i++)
        SHA1_ProcessBlock(state, bytes + 64 * i);

    // The tail, the 0x80 marker and the 8-byte length need one block, or two
    // when fewer than 9 bytes are left after the tail.
    uint8_t tail[128] = {};
    uint32_t tail_length = length % 64;
    memcpy(tail, bytes + 64 * whole_blocks, tail_length);
    tail[tail_length] = 0x80;
    uint32_t tail_blocks = tail_length + 9 <= 64 ? 1 : 2;
    uint64_t bit_length = (uint64_t)length * 8;
    for (int i = 0; i < 8; i++)
        tail[64 * tail_blocks - 1 - i] = (uint8_t)(bit_length >> (8 * i));
    for (uint32_t i = 0; i < tail_blocks; i++)
        SHA1_ProcessBlock(state, tail + 64 * i);

    for (int i = 0; i < 5; i++) {
        digest_out[4 * i] = (uint8_t)(state[i] >> 24);
        digest_out[4 * i + 1] = (uint8_t)(state[i] >> 16);
        digest_out[4 * i + 2] = (uint8_t)(state[i] >> 8);
        digest_out[4 * i + 3] = (uint8_t)state[i];
    }
}
