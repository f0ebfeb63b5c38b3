/*
 * The numbers the profiler shares with its viewer and its recordings, and
 * the library's limits and send time-outs, each with the reason for its
 * value. Where the viewer has the same number, the name is the one
 * web/js/protocol.js gives it. Constants only: any file may include this.
 */
#ifndef VANTREL_CORE_BASE_PROTOCOL_H
#define VANTREL_CORE_BASE_PROTOCOL_H

/* ---- Message framing ---- */

/* Every message starts with its 4-character id and its u32 size. */
#define HEADER_SIZE 8u
/* One sample of an "SMPL" message: hash, id, colour and depth, four
   doubles (start, length, self, reserved), call count, recursion depth and
   child count. */
#define SAMPLE_RECORD_SIZE 56u
/* One property of a "PSNP" message, and one of a type the viewer does not
   know, which carries no value fields. */
#define PROPERTY_RECORD_SIZE                40u
#define PROPERTY_RECORD_WITHOUT_VALUES_SIZE 24u
/* Room left in front of every message built for sending: the longest frame
   header the server writes (2 bytes and a 64-bit length). */
#define WEBSOCKET_HEADER_RESERVE 10u
/* Allocation step of the buffer every viewer message is built in: a page,
   so that steady sending settles at a few pages and no longer allocates. */
#define MESSAGE_BUFFER_GRANULARITY 4096u

/* ---- Send time-outs, in milliseconds ---- */

/* A sample tree: large trees over a slow link take long, and a tree that is
   not sent is lost for good. */
#define SMPL_SEND_TIMEOUT_MS 50000u
/* A property snapshot: a later snapshot supersedes it. */
#define PSNP_SEND_TIMEOUT_MS 50u
/* A log line: short, and the worker must not stall behind a slow viewer. */
#define LOGM_SEND_TIMEOUT_MS 20u
/* The reply to a name the viewer asked for, while it is reading. */
#define SSMP_REPLY_TIMEOUT_MS 10u
/* A ping: a few bytes, which a reading viewer takes at once. */
#define SERVER_PING_TIMEOUT_MS 10u

/* ---- Names ---- */

/* Characters of a sample or property name that are hashed and registered;
   longer names are told apart by their first 256 characters. */
#define VTL_MAX_NAME_LENGTH 256u
/* A queued name's payload beyond its characters: the u32 hash, the u32
   length and the closing zero byte. */
#define NAME_MESSAGE_EXTRA_BYTES 9u
/* Characters of a name an "SSMP" reply to the viewer's "GSMP" request
   carries at most; the recording keeps names whole. */
#define MAX_REPLY_NAME_LENGTH 244u
/* Recently coloured names a publishing thread remembers: the distinct
   names of a typical tree, in 2 KB per thread. */
#define COLOUR_CACHE_SIZE 256u

/* ---- Console ---- */

/* The longest console message taken from the viewer; longer ones are read
   past and dropped with one warning line. The server stores a message and
   its terminating zero byte, so SERVER_MAX_CONSOLE_MESSAGE and longer are
   refused. */
#define MAX_CONSOLE_MESSAGE_BYTES  1022u
#define SERVER_MAX_CONSOLE_MESSAGE (MAX_CONSOLE_MESSAGE_BYTES + 1u)

#endif
