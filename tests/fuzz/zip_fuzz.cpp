// SPDX-License-Identifier: MIT
// libFuzzer target for the zip reader: any bytes list and extract, or are
// refused with a reason, never a read outside them nor more memory than
// the limit allows; a member read in small pieces is the member read whole.
#include "zip.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char message[ZIP_MESSAGE_SIZE];
  std::vector<zip_member> members;
  zip_input in = zip_buffer_input(data, size);
  if (zip_list(in, &members, message, sizeof message) != 0) {
    if (message[0] == '\0' || memchr(message, '\0', sizeof message) == nullptr) abort();
    return 0;
  }
  for (const zip_member &m : members) {
    std::vector<char> out;
    message[0] = '\0';
    int result = zip_extract(data, size, m, 1 << 20, &out, message, sizeof message);
    bool sane = result == 0 ? out.size() == m.size : out.empty() && message[0] != '\0';
    zip_stream *stream = zip_open(in, m, 1 << 20, ZIP_CHECK_CRC32, message, sizeof message);
    std::vector<char> pieces;
    long got = stream != nullptr ? 1 : -1;
    char piece[7];
    while (got > 0) {
      got = zip_read(stream, piece, sizeof piece, message, sizeof message);
      if (got > 0) pieces.insert(pieces.end(), piece, piece + got);
    }
    zip_close(stream);
    sane = sane && (got == 0) == (result == 0) && (result != 0 || pieces == out);
    if (!sane) abort();
  }
  return 0;
}
