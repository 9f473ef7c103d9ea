// SPDX-License-Identifier: MIT
// libFuzzer target for the zip reader: any bytes list and extract, or are
// refused with a reason, never a read outside them nor more memory than
// the limit allows.
#include "zip.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char message[ZIP_MESSAGE_SIZE];
  std::vector<zip_member> members;
  if (zip_list(data, size, &members, message, sizeof message) != 0) {
    if (message[0] == '\0' || memchr(message, '\0', sizeof message) == nullptr) abort();
    return 0;
  }
  for (const zip_member &m : members) {
    std::vector<char> out;
    message[0] = '\0';
    int result = zip_extract(data, size, m, 1 << 20, &out, message, sizeof message);
    bool sane = result == 0 ? out.size() == m.size : out.empty() && message[0] != '\0';
    if (!sane) abort();
  }
  return 0;
}
