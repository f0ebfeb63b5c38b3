/*
 * Base64 (standard alphabet, '=' padding) of a SHA-1 digest, the form the
 * WebSocket handshake's accept value takes. Pure function; any thread.
 */
#ifndef VANTREL_VIEWER_BASE64_H
#define VANTREL_VIEWER_BASE64_H

#include "vantrel/viewer/sha1.h"

/* Characters of an encoded digest, the last one '='; a NUL follows them. */
#define BASE64_DIGEST_LENGTH 28u

/* Encodes exactly 20 bytes into 28 characters and a NUL. */
void Base64_Encode(const uint8_t digest[SHA1_DIGEST_SIZE], char text_out[BASE64_DIGEST_LENGTH + 1]);

#endif
