// SPDX-License-Identifier: MIT
// libFuzzer target for the DAT reader: any bytes parse or are refused with
// a line and a message, never a read outside them.
#include "dat.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The key the seeds' entries carry, so that matching and name decoding run too.
const dat_key key = {65536, 0x1A2B3C4D, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd,
                                         0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab,
                                         0xcd, 0xef, 0x01, 0x23, 0x45, 0x67}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  dat_result result;
  int outcome = dat_scan(reinterpret_cast<const char *>(data), size, &key, &result);
  bool sane = outcome == result.outcome && outcome >= DAT_FOUND && outcome <= DAT_PARSE_ERROR &&
              memchr(result.game, '\0', sizeof result.game) != nullptr &&
              memchr(result.message, '\0', sizeof result.message) != nullptr;
  if (outcome == DAT_PARSE_ERROR)
    sane = sane && result.line >= 1 && result.message[0] != '\0';
  else
    sane = sane && result.message[0] == '\0';
  if (outcome == DAT_FOUND || outcome == DAT_SHA1_DIFFERS) sane = sane && result.line >= 1;
  if (!sane) abort();
  return 0;
}
