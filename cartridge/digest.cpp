// SPDX-License-Identifier: MIT
// CRC32 through zlib, the one-shot SHA-1 over the platform's stream, and the
// hex form, shared by every platform.
#include "digest.h"

#include <cstring>
#include <zlib.h>

namespace {

// zlib takes a uInt length, which is 32 bits even where size_t is 64; the
// platforms' SHA-1 calls take 32-bit lengths too.
const size_t PIECE = size_t{1} << 30;

} // namespace

uint32_t digest_crc32_add(uint32_t crc, const unsigned char *data, size_t size) {
  uLong sum = crc;
  while (size > 0) {
    size_t piece = size < PIECE ? size : PIECE;
    sum = crc32(sum, data, static_cast<uInt>(piece));
    data += piece;
    size -= piece;
  }
  return static_cast<uint32_t>(sum);
}

uint32_t digest_crc32(const unsigned char *data, size_t size) {
  return digest_crc32_add(0, data, size);
}

int digest_sha1(const unsigned char *data, size_t size, unsigned char *out) {
  sha1_stream *stream = digest_sha1_begin();
  if (stream == nullptr) {
    memset(out, 0, SHA1_SIZE);
    return -1;
  }
  int added = 0;
  while (size > 0 && added == 0) {
    size_t piece = size < PIECE ? size : PIECE;
    added = digest_sha1_add(stream, data, piece);
    data += piece;
    size -= piece;
  }
  int ended = digest_sha1_end(stream, out);
  if (added != 0) memset(out, 0, SHA1_SIZE);
  return added == 0 && ended == 0 ? 0 : -1;
}

void digest_hex(const unsigned char *bytes, size_t size, char *out) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  out[2 * size] = '\0';
}
