// SPDX-License-Identifier: MIT
// Digests of a byte range: CRC32 (zlib, the IEEE polynomial), MD5, SHA-1
// and SHA-256 (the platform's cryptography), all four in one pass, and
// their hex forms.
//
// Errors: the hashes return 0, or -1 when the platform's cryptography fails
// (what they were to store is then zeroed); nothing prints.
#ifndef TOLLENBRIX_DIGEST_H
#define TOLLENBRIX_DIGEST_H

#include <cstddef>
#include <cstdint>

enum {
  MD5_SIZE = 16,
  SHA1_SIZE = 20,
  SHA256_SIZE = 32,
  MD5_HEX_SIZE = 2 * MD5_SIZE + 1,
  SHA1_HEX_SIZE = 2 * SHA1_SIZE + 1,
  SHA256_HEX_SIZE = 2 * SHA256_SIZE + 1,
};

// The hashes the platform computes.
enum hash_algorithm { HASH_MD5, HASH_SHA1, HASH_SHA256, HASH_ALGORITHMS };

// Returns the bytes of a hash of the algorithm: MD5_SIZE, SHA1_SIZE or SHA256_SIZE.
size_t hash_size(int algorithm);

// One hash over bytes that come in pieces (digest_openssl.cpp on POSIX,
// digest_cng.cpp on Windows).
struct hash_stream;

// Starts a hash of the algorithm. Returns the stream to feed, or nullptr
// when the platform's cryptography fails.
hash_stream *hash_begin(int algorithm);

// Adds the bytes to the hash; any length. Returns 0, or -1 when the
// cryptography fails (the stream is still to be ended).
int hash_add(hash_stream *stream, const unsigned char *data, size_t size);

// Ends the hash, storing it into out (hash_size bytes), and frees the
// stream. Returns 0, or -1 when the cryptography fails (out is then zeroed).
int hash_end(hash_stream *stream, unsigned char *out);

// The four digests of some bytes.
struct digests {
  uint32_t crc32;
  unsigned char md5[MD5_SIZE];
  unsigned char sha1[SHA1_SIZE];
  unsigned char sha256[SHA256_SIZE];
};

// The four digests over bytes that come in pieces, as a file is read:
// each piece goes through every hash while it is in the cache.
struct digest_stream;

// Starts the four digests. Returns the stream, or nullptr when the
// platform's cryptography fails.
digest_stream *digest_begin();

// Adds the bytes to all four digests. Returns 0, or -1 when the
// cryptography fails (the stream is still to be ended).
int digest_add(digest_stream *stream, const unsigned char *data, size_t size);

// Ends the digests, storing them into out, and frees the stream. Returns 0,
// or -1 when the cryptography failed here or in an earlier digest_add (out
// is then zeroed).
int digest_end(digest_stream *stream, digests *out);

// Stores the four digests of the bytes into out. Returns 0, or -1 (out zeroed).
int digest_all(const unsigned char *data, size_t size, digests *out);

// Stores the SHA-1 of the bytes into out (SHA1_SIZE bytes). Returns 0, or -1
// (out zeroed).
int digest_sha1(const unsigned char *data, size_t size, unsigned char *out);

// Returns the CRC32 of the bytes; any length, also beyond 4 GiB.
uint32_t digest_crc32(const unsigned char *data, size_t size);

// Returns the CRC32 of the bytes following those whose CRC32 is crc (0 for
// the first piece); any length.
uint32_t digest_crc32_add(uint32_t crc, const unsigned char *data, size_t size);

// Writes the bytes as lower-case hex digits and a NUL into out (2 * size + 1 bytes).
void digest_hex(const unsigned char *bytes, size_t size, char *out);

#endif
