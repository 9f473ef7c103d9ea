// SPDX-License-Identifier: MIT
// Digests of a byte range: CRC32 (zlib, the IEEE polynomial) and SHA-1 (the
// platform's cryptography), and their hex forms.
#ifndef TOLLENBRIX_DIGEST_H
#define TOLLENBRIX_DIGEST_H

#include <cstddef>
#include <cstdint>

enum { SHA1_SIZE = 20, SHA1_HEX_SIZE = 2 * SHA1_SIZE + 1 };

// Returns the CRC32 of the bytes; any length, also beyond 4 GiB.
uint32_t digest_crc32(const unsigned char *data, size_t size);

// Stores the SHA-1 of the bytes into out (SHA1_SIZE bytes). Returns 0, or -1
// when the platform's cryptography fails (out is then zeroed).
int digest_sha1(const unsigned char *data, size_t size, unsigned char *out);

// A SHA-1 computed over bytes that come in pieces, as a file is read.
struct sha1_stream;

// Starts a SHA-1. Returns the stream to feed, or nullptr when the platform's
// cryptography fails.
sha1_stream *digest_sha1_begin();

// Adds the bytes to the SHA-1. Returns 0, or -1 when the cryptography fails
// (the stream is still to be ended).
int digest_sha1_add(sha1_stream *stream, const unsigned char *data, size_t size);

// Ends the SHA-1, storing it into out (SHA1_SIZE bytes), and frees the
// stream. Returns 0, or -1 when the cryptography fails (out is then zeroed).
int digest_sha1_end(sha1_stream *stream, unsigned char *out);

// Returns the CRC32 of the bytes following those whose CRC32 is crc (0 for
// the first piece); any length.
uint32_t digest_crc32_add(uint32_t crc, const unsigned char *data, size_t size);

// Writes the bytes as lower-case hex digits and a NUL into out (2 * size + 1 bytes).
void digest_hex(const unsigned char *bytes, size_t size, char *out);

#endif
