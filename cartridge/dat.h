// SPDX-License-Identifier: MIT
// The DAT reader: No-Intro databases in Logiqx XML, read by one validating
// scan over the text that hands over each entry, or reports the entry
// matching a ROM. Nothing of the DAT is kept beyond what the caller keeps.
//
// Errors: the scans return DAT_PARSE_ERROR with the line and a message in
// the dat_result when the DAT is not well formed; nothing prints.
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

// One <rom> of a DAT as the scan meets it, its values checked. The names
// point into the DAT's text, as XML: dat_decode resolves their entities.
struct dat_rom {
  bool has_size, has_crc32, has_sha1; // which of the values the entry gives
  uint64_t size;
  uint32_t crc32;
  unsigned char sha1[SHA1_SIZE];
  int status;       // a dat_status
  const char *game; // the name of its <game> or <machine>
  size_t game_length;
  const char *name; // its own name, the file's; nullptr when it has none
  size_t name_length;
  const char *tag; // where its tag starts, for dat_line
};

// What the DAT's <header> says of it: "" where it says nothing.
struct dat_header {
  char name[DAT_NAME_SIZE];
  char version[DAT_NAME_SIZE];
};

// How well an entry matches a ROM; the better, the higher.
enum dat_match {
  DAT_MATCH_NONE,         // another size or CRC32, or an entry without a CRC32 (a missing dump)
  DAT_MATCH_SHA1_DIFFERS, // the size and CRC32, but another SHA-1
  DAT_MATCH_CRC32,        // the size and CRC32 of an entry without a SHA-1
  DAT_MATCH_SHA1,         // the size and CRC32, confirmed by the SHA-1
};

// Called for each <rom>, in the order of the DAT.
typedef void (*dat_rom_handler)(void *context, const dat_rom &rom);

// Scans the whole DAT (size bytes of text, no NUL needed), checking it and
// calling on_rom (when not null) for each entry; header (when not null)
// gets what <header> says. Returns DAT_NOT_FOUND when the DAT is well
// formed, else DAT_PARSE_ERROR with the line and message in result.
int dat_read(const char *text, size_t size, dat_rom_handler on_rom, void *context,
             dat_header *header, dat_result *result);

// Returns how the entry matches key: a dat_match.
int dat_match_rank(const dat_rom &rom, const dat_key &key);

// Scans the whole DAT and looks for the entry of key; a null key only checks
// the DAT (DAT_NOT_FOUND when it is well formed). An entry confirmed by its
// SHA-1 beats one without a SHA-1, which beats one whose SHA-1 differs; among
// equals the first wins. Returns the outcome, also stored in result.
int dat_scan(const char *text, size_t size, const dat_key *key, dat_result *result);

// Writes the XML text of a name (length bytes at start, entities resolved,
// white space as spaces, other control characters as '?') into out as
// UTF-8, cut at a character boundary to fit room bytes with the NUL.
void dat_decode(const char *start, size_t length, char *out, size_t room);

// Returns the line (from 1) on which the place at within text lies.
int dat_line(const char *text, const char *at);

#endif
