/*
 * Base64 of a 20-byte digest: six groups of three bytes give 24 characters,
 * the last two bytes give three characters and one '='.
 */
#include "vantrel/viewer/base64.h"

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void Base64_Encode(const uint8_t digest[SHA1_DIGEST_SIZE], char text_out[BASE64_DIGEST_LENGTH + 1])
{
    char* out = text_out;
    for (uint32_t i = 0; i < 18; i += 3) {
        uint32_t group = (uint32_t)digest[i] << 16 | (uint32_t)digest[i + 1] << 8 | digest[i + 2];
        *out++ = kAlphabet[(group >> 18) & 63];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = kAlphabet[(group >> 6) & 63];
        *out++ = kAlphabet[group & 63];
    }
    uint32_t last = (uint32_t)digest[18] << 16 | (uint32_t)digest[19] << 8;
    *out++ = kAlphabet[(last >> 18) & 63];
    *out++ = kAlphabet[(last >> 12) & 63];
    *out++ = kAlphabet[(last >> 6) & 63];
    *out++ = '=';
    *out = 0;
}
