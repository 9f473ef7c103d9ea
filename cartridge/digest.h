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

// Writes the bytes as lower-case hex digits and a NUL into out (2 * size + 1 bytes).
void digest_hex(const unsigned char *bytes, size_t size, char *out);

#endif
