// SPDX-License-Identifier: MIT
// Bytes kept deflated in memory, by zlib.
#include "pack.h"

#include <zlib.h>

// Deflates into a buffer of zlib's worst-case size and inflates into one of exactly the caller's
// size, since the packed bytes don't record the original length.
bool pack_bytes(const std::string &bytes, std::vector<unsigned char> *packed) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  packed->resize(size);
  if (compress2(packed->data(), &size, reinterpret_cast<const Bytef *>(bytes.data()),
                static_cast<uLong>(bytes.size()), Z_BEST_SPEED) != Z_OK) {
    packed->clear();
    return false;
  }
  packed->resize(size);
  // Resizing alone would keep the worst-case capacity allocated.
  packed->shrink_to_fit();
  return true;
}

bool unpack_bytes(const std::vector<unsigned char> &packed, size_t size, std::string *bytes) {
  bytes->resize(size);
  uLongf got = static_cast<uLongf>(size);
  // Longer data fails for lack of room, but shorter data returns Z_OK, so got is compared too.
  if (uncompress(reinterpret_cast<Bytef *>(&(*bytes)[0]), &got, packed.data(),
                 static_cast<uLong>(packed.size())) != Z_OK ||
      got != size) {
    bytes->clear();
    return false;
  }
  return true;
}
