// CRC32 through zlib and the hex form, shared by every platform.
#include "digest.h"

#include <zlib.h>

namespace {

// zlib takes a uInt length, which is 32 bits even where size_t is 64.
const size_t CRC_PIECE = size_t{1} << 30;

} // namespace

uint32_t digest_crc32(const unsigned char *data, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (size > 0) {
    size_t piece = size < CRC_PIECE ? size : CRC_PIECE;
    crc = crc32(crc, data, static_cast<uInt>(piece));
    data += piece;
    size -= piece;
  }
  return static_cast<uint32_t>(crc);
}

void digest_hex(const unsigned char *bytes, size_t size, char *out) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  out[2 * size] = '\0';
}
