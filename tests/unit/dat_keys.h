// SPDX-License-Identifier: MIT
// Keys of DAT entries written as the hex a DAT holds, and DATs read from
// text, for the DAT tests.
#ifndef TOLLENBRIX_DAT_KEYS_H
#define TOLLENBRIX_DAT_KEYS_H

#include "dat.h"
#include "dat_index.h"

#include <cstdint>
#include <cstdio>
#include <string>

const char SHA1_A[] = "0123456789abcdef0123456789abcdef01234567";
const char SHA1_B[] = "89abcdef0123456789abcdef0123456789abcdef";
const char MD5_A[] = "00112233445566778899aabbccddeeff";
const char MD5_B[] = "ffeeddccbbaa99887766554433221100";
const char SHA256_A[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const char SHA256_B[] = "1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100";

// Writes the bytes that hex (2 * size digits) stands for into out.
inline void bytes_of(const char *hex, unsigned char *out, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    unsigned value = 0;
    sscanf(hex + 2 * i, "%2x", &value);
    out[i] = static_cast<unsigned char>(value);
  }
}

// Returns the key of a file of that size, CRC32 and digests (hex; nullptr
// for the MD5 and SHA-256 of SHA1_A's file: MD5_A and SHA256_A).
inline dat_key key_for(uint64_t size, uint32_t crc, const char *sha1_hex,
                       const char *md5_hex = MD5_A, const char *sha256_hex = SHA256_A) {
  dat_key key = {size, crc, {}, {}, {}};
  bytes_of(md5_hex, key.md5, MD5_SIZE);
  bytes_of(sha1_hex, key.sha1, SHA1_SIZE);
  bytes_of(sha256_hex, key.sha256, SHA256_SIZE);
  return key;
}

// Adds a DAT's text to the index as read from a file called file.
inline int index_text(dat_index &index, const char *file, const std::string &text,
                      dat_result *result) {
  dat_text whole = {text.data(), text.size()};
  return dat_index_add(index, file, dat_text_input(&whole), text.size(), result);
}

#endif
