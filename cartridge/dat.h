// The DAT reader: No-Intro databases in Logiqx XML, read by one validating
// scan over the text that reports the entry matching a ROM. Nothing of the
// DAT is kept beyond the result.
#ifndef TOLLENBRIX_DAT_H
#define TOLLENBRIX_DAT_H

#include "digest.h"

#include <cstddef>
#include <cstdint>

enum dat_outcome {
  DAT_FOUND,        // an entry has the ROM's size and CRC32, and its SHA-1 where it gives one
  DAT_SHA1_DIFFERS, // an entry has the ROM's size and CRC32 but another SHA-1
  DAT_NOT_FOUND,    // no entry has the ROM's size and CRC32
  DAT_PARSE_ERROR,  // the DAT is not well formed: see message and line
};

enum dat_status { DAT_STATUS_NONE, DAT_STATUS_VERIFIED, DAT_STATUS_BADDUMP, DAT_STATUS_NODUMP };

enum { DAT_NAME_SIZE = 256, DAT_MESSAGE_SIZE = 160 };

// What identifies a ROM image.
struct dat_key {
  uint64_t size;
  uint32_t crc32;
  unsigned char sha1[SHA1_SIZE];
};

struct dat_result {
  int outcome;                    // a dat_outcome
  int status;                     // DAT_FOUND, DAT_SHA1_DIFFERS: the entry's dat_status
  int line;                       // the entry's line, or the line of the parse error
  char game[DAT_NAME_SIZE];       // the entry's game name in UTF-8, entities resolved, cut to fit
  char message[DAT_MESSAGE_SIZE]; // DAT_PARSE_ERROR: what is wrong there
};

// Scans the whole DAT (size bytes of text, no NUL needed) and looks for the
// entry of key; a null key only checks the DAT (DAT_NOT_FOUND when it is well
// formed). A full match is preferred to an earlier entry whose SHA-1 differs,
// and the first full match wins. Returns the outcome, also stored in result.
int dat_scan(const char *text, size_t size, const dat_key *key, dat_result *result);

#endif
