// SPDX-License-Identifier: MIT
// libFuzzer target for the DAT reader, Logiqx XML and clrmamepro text
// alike: any bytes parse or are refused with a line and a message, never a
// read outside them, and the same whether the text comes whole or in pieces.
#include "dat.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The key the seeds' entries carry, so that matching and name decoding run too.
const dat_key key = {65536,
                     0x1A2B3C4D,
                     {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,
                      0xdd, 0xee, 0xff},
                     {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23,
                      0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67},
                     {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
                      0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                      0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f}};

// A text handed over a few bytes at a time.
struct pieces {
  const uint8_t *next;
  size_t left;
  size_t piece;
};

long read_pieces(void *context, char *out, size_t room) {
  pieces &p = *static_cast<pieces *>(context);
  size_t n = p.left < room ? p.left : room;
  if (n > p.piece) n = p.piece;
  memcpy(out, p.next, n);
  p.next += n;
  p.left -= n;
  return static_cast<long>(n);
}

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
  if (outcome == DAT_FOUND || outcome == DAT_DIGEST_DIFFERS) sane = sane && result.line >= 1;
  // Pieces of 1 to 7 bytes, through a window of a few bytes, put the
  // window's ends across every tag and token.
  pieces p = {data, size, 1 + size % 7};
  dat_result piecewise;
  dat_scan_input(dat_input{read_pieces, &p, 1 + size % 61}, &key, &piecewise);
  sane = sane && piecewise.outcome == result.outcome && piecewise.line == result.line &&
         piecewise.differs == result.differs && strcmp(piecewise.game, result.game) == 0 &&
         strcmp(piecewise.message, result.message) == 0;
  if (!sane) abort();
  return 0;
}
