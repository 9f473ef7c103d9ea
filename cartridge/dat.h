// SPDX-License-Identifier: MIT
// The DAT reader: databases of dumps in the two forms they come in, Logiqx
// XML (No-Intro's) and clrmamepro text (the libretro database's), read by
// one validating pass that hands over each entry, or reports the entry
// matching a ROM. The text comes in pieces from an input and is never held
// whole: only the piece being read and the longest tag or token in it.
// Other files (empty, UTF-16, a tab-separated list, a MAME software list)
// are refused with what they are.
//
// Errors: dat_read and dat_scan return DAT_PARSE_ERROR with the line and a
// message in the dat_result when the text is no DAT or not a well-formed
// one, DAT_INPUT_ERROR when the input failed (its reason is the caller's);
// nothing prints.
#ifndef TOLLENBRIX_DAT_H
#define TOLLENBRIX_DAT_H

#include "digest.h"

#include <cstddef>
#include <cstdint>

enum dat_outcome {
  DAT_FOUND,          // an entry has the ROM's size and CRC32, and every other digest it gives
  DAT_DIGEST_DIFFERS, // an entry has the ROM's size and CRC32 but another MD5, SHA-1 or SHA-256
  DAT_NOT_FOUND,      // no entry has the ROM's size and CRC32
  DAT_PARSE_ERROR,    // the text is no DAT, or not a well-formed one: see message and line
  DAT_INPUT_ERROR,    // the input failed: the caller knows why
};

enum dat_status { DAT_STATUS_NONE, DAT_STATUS_VERIFIED, DAT_STATUS_BADDUMP, DAT_STATUS_NODUMP };

// The digests beside the CRC32 that an entry may give, as bits.
enum dat_digest { DAT_MD5 = 1, DAT_SHA1 = 2, DAT_SHA256 = 4 };

enum { DAT_NAME_SIZE = 256, DAT_MESSAGE_SIZE = 160 };

// What identifies a ROM image: its size and its four digests.
struct dat_key {
  uint64_t size;
  uint32_t crc32;
  unsigned char md5[MD5_SIZE];
  unsigned char sha1[SHA1_SIZE];
  unsigned char sha256[SHA256_SIZE];
};

struct dat_result {
  int outcome;                    // a dat_outcome
  int status;                     // DAT_FOUND, DAT_DIGEST_DIFFERS: the entry's dat_status
  int differs;                    // DAT_DIGEST_DIFFERS: the dat_digest bits of those that differ
  int line;                       // the entry's line, or the line of the parse error
  char game[DAT_NAME_SIZE];       // the entry's game name in UTF-8, cut to fit
  char message[DAT_MESSAGE_SIZE]; // DAT_PARSE_ERROR: what is wrong there
};

// One entry (a rom) of a DAT as the reader meets it, its values checked.
// Its names are decoded: XML's entities resolved, white space as spaces,
// other control characters as '?', UTF-8 cut at a character boundary to
// at most DAT_NAME_SIZE - 1 bytes. They last until the handler returns.
struct dat_rom {
  bool has_size, has_crc32;
  int digests; // the dat_digest bits of the digests the entry gives
  uint64_t size;
  uint32_t crc32;
  unsigned char md5[MD5_SIZE];
  unsigned char sha1[SHA1_SIZE];
  unsigned char sha256[SHA256_SIZE];
  int status;       // a dat_status
  const char *game; // the name of its game (or machine)
  const char *name; // its own name, the file's; nullptr when it has none
  int line;         // the line its entry starts on
};

// What the DAT's header says of it: "" where it says nothing.
struct dat_header {
  char name[DAT_NAME_SIZE];
  char version[DAT_NAME_SIZE];
};

// How well an entry matches a ROM; the better, the higher.
enum dat_match {
  DAT_MATCH_NONE,    // another size or CRC32, or an entry without a CRC32 (a missing dump)
  DAT_MATCH_DIFFERS, // the size and CRC32, but a digest it gives differs
  DAT_MATCH_CRC32,   // the size and CRC32 of an entry that gives no other digest
  DAT_MATCH_DIGESTS, // the size and CRC32, confirmed by every other digest it gives
};

// Where a DAT's text comes from: read puts up to room bytes into out and
// returns how many, 0 at the end of the text, -1 when it cannot read.
struct dat_input {
  long (*read)(void *context, char *out, size_t room);
  void *context;
  // The bytes of the text the reader holds at a time, more only for a long
  // tag or token; 0 for its own size (256 KiB). The tests give a few bytes,
  // so that tags and tokens cross the window's ends everywhere.
  size_t window;
};

// A text held whole, as a dat_input reads it.
struct dat_text {
  const char *next;
  size_t left;
};

// Returns the input that reads text (which must outlive it).
dat_input dat_text_input(dat_text *text);

// Called for each entry, in the order of the DAT.
typedef void (*dat_rom_handler)(void *context, const dat_rom &rom);

// Reads the whole DAT from input, checking it and calling on_rom (when not
// null) for each entry; header (when not null) gets what its header says.
// Returns DAT_NOT_FOUND when the DAT is well formed, else DAT_PARSE_ERROR
// with the line and message in result, or DAT_INPUT_ERROR.
int dat_read(const dat_input &input, dat_rom_handler on_rom, void *context, dat_header *header,
             dat_result *result);

// Returns how the entry matches key, a dat_match; differs (when not null)
// gets the dat_digest bits of the digests that differ.
int dat_match_rank(const dat_rom &rom, const dat_key &key, int *differs);

// Reads the whole DAT and looks for the entry of key; a null key only
// checks the DAT (DAT_NOT_FOUND when it is well formed). An entry confirmed
// by its digests beats one that gives none beside the CRC32, which beats
// one whose digests differ; among equals the first wins. Returns the
// outcome, also stored in result.
int dat_scan_input(const dat_input &input, const dat_key *key, dat_result *result);

// dat_scan_input over size bytes of text (no NUL needed).
int dat_scan(const char *text, size_t size, const dat_key *key, dat_result *result);

// Returns true when a rom's name is a Game Boy ROM's: it ends in .gb,
// .gbc, .cgb or .sgb, in any case.
bool dat_game_boy_name(const char *name);

#endif
