/*
 * SHA-1 (FIPS 180-4), used only to answer the WebSocket opening handshake.
 * Pure function of its input; any thread.
 */
#ifndef VANTREL_VIEWER_SHA1_H
#define VANTREL_VIEWER_SHA1_H

#include "vantrel/core/vantrel.h"

#define SHA1_DIGEST_SIZE 20u

/* The digest of length bytes of data, its words big-endian as the standard prescribes. */
void SHA1_Calculate(uint8_t digest_out[SHA1_DIGEST_SIZE], const void* data, uint32_t length);

#endif
