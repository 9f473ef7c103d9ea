// SPDX-License-Identifier: MIT
// The DAT index: the entries of every DAT in use, sorted by size and CRC32
// so that each file is looked up without a scan. The DATs' texts are not
// kept: each entry's digests, status and names are copied into a pool of
// records, the name of a game once for all its entries, and a rom's name
// that is its game's name and an extension as the extension alone.
//
// Errors: dat_index_add returns DAT_PARSE_ERROR with the line and a message
// when a DAT is not well formed, DAT_INPUT_ERROR when its input failed, and
// leaves the index as it was; nothing prints.
#ifndef TOLLENBRIX_DAT_INDEX_H
#define TOLLENBRIX_DAT_INDEX_H

#include "dat.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One DAT of the index.
struct dat_source {
  std::string file;  // where it was read from, as the messages name it
  dat_header header; // its name and version
  long entries;      // how many entries (roms) it has, those without a CRC32 included
  long game_boy;     // how many of them are named as Game Boy ROMs (dat_game_boy_name)
  size_t records;    // where its records begin in the pool: those of later DATs come after
};

// One entry that can match: it has a size and a CRC32. Kept small, with
// the rest of it in the pool: a DAT of 100,000 entries holds 100,000 of
// them beside their records.
struct dat_entry {
  uint64_t size;
  uint32_t crc32;
  uint32_t record; // where its record begins in dat_index::pool
};

struct dat_index {
  std::vector<dat_source> dats;
  std::vector<dat_entry> entries; // sorted by size and CRC32 once dat_index_sort ran
  std::vector<unsigned char> pool;
};

// Reads a DAT from input, checking it, and adds it and its entries to the
// index; size is what the text is thought to hold (0 when not known), so
// that room is made at once. Returns DAT_NOT_FOUND when it was added, or
// DAT_PARSE_ERROR (the line and message in result) or DAT_INPUT_ERROR, the
// index unchanged; a 65,536th DAT, or a pool past 4 GiB, is a parse error.
int dat_index_add(dat_index &index, const std::string &file, const dat_input &input, size_t size,
                  dat_result *result);

// Sorts the entries for dat_index_find, once every DAT is added.
void dat_index_sort(dat_index &index);

// What the index knows of a file.
struct dat_found {
  int outcome;            // DAT_FOUND, DAT_DIGEST_DIFFERS or DAT_NOT_FOUND
  const dat_entry *entry; // the entry that decided it, or nullptr for DAT_NOT_FOUND
  int differs;            // DAT_DIGEST_DIFFERS: the dat_digest bits of the digests that differ
};

// Looks the key up. An entry confirmed by every digest it gives beats one
// that gives none beside the CRC32, which beats one whose digests differ;
// among equals the newer DAT's version wins, then the DAT added first,
// then the entry first in its DAT.
dat_found dat_index_find(const dat_index &index, const dat_key &key);

// Returns true when version a is newer than b: runs of digits compare by
// value, other characters one by one; no version is the oldest.
bool dat_version_newer(const char *a, const char *b);

// Returns the DAT an entry is in: an index into dat_index::dats.
size_t dat_entry_source(const dat_index &index, const dat_entry &entry);

// Returns an entry's dat_status.
int dat_entry_status(const dat_index &index, const dat_entry &entry);

// Returns the dat_digest bits of the digests the entry gives.
int dat_entry_digests(const dat_index &index, const dat_entry &entry);

// Writes the game's name of the entry (decoded, cut to fit room bytes).
void dat_entry_game(const dat_index &index, const dat_entry &entry, char *out, size_t room);

// Writes the entry's own name, the file's (decoded, cut to fit), "" for none.
void dat_entry_name(const dat_index &index, const dat_entry &entry, char *out, size_t room);

#endif
