// SPDX-License-Identifier: MIT
// Keys of DAT entries written as the hex a DAT holds, for the DAT tests.
#ifndef TOLLENBRIX_DAT_KEYS_H
#define TOLLENBRIX_DAT_KEYS_H

#include "dat.h"

#include <cstdint>
#include <cstdio>

const char SHA1_A[] = "0123456789abcdef0123456789abcdef01234567";
const char SHA1_B[] = "89abcdef0123456789abcdef0123456789abcdef";

// Returns the key of a file of that size, CRC32 and SHA-1 (40 hex digits).
inline dat_key key_for(uint64_t size, uint32_t crc, const char *sha1_hex) {
  dat_key key = {size, crc, {}};
  for (int i = 0; i < SHA1_SIZE; ++i) {
    unsigned value = 0;
    sscanf(sha1_hex + 2 * i, "%2x", &value);
    key.sha1[i] = static_cast<unsigned char>(value);
  }
  return key;
}

#endif
