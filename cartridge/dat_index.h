// SPDX-License-Identifier: MIT
// The DAT index: the entries of every DAT in use, sorted by size and CRC32
// so that each file is looked up without a scan, and the texts of the DATs,
// kept for the names of the entries that match.
//
// Errors: dat_index_add returns DAT_PARSE_ERROR with the line and a message
// when a DAT is not well formed, and leaves the index as it was; nothing
// prints.
#ifndef TOLLENBRIX_DAT_INDEX_H
#define TOLLENBRIX_DAT_INDEX_H

#include "dat.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One DAT of the index.
struct dat_source {
  std::string file;       // where it was read from, as the messages name it
  dat_header header;      // its name and version
  std::vector<char> text; // its whole text, which the entries point into
  long entries;           // how many <rom> entries it has, those without a CRC32 included
};

// One entry that can match: it has a size and a CRC32. Kept small: a DAT
// of 100,000 entries holds 100,000 of them beside its text.
struct dat_entry {
  uint64_t size;
  uint32_t crc32;
  unsigned char sha1[SHA1_SIZE];
  bool has_sha1;
  unsigned char status; // a dat_status
  uint16_t source;      // the DAT it is in: an index into dat_index::dats
  uint32_t game_at;     // its game's name: an offset into the DAT's text, and a length
  uint32_t game_length;
  uint32_t name_at; // its own name (the file's), or UINT32_MAX for none
  uint32_t name_length;
};

struct dat_index {
  std::vector<dat_source> dats;
  std::vector<dat_entry> entries; // sorted by size and CRC32 once dat_index_sort ran
};

// Checks the DAT's text and adds it and its entries to the index, the text
// moved in. Returns DAT_NOT_FOUND when it was added, or DAT_PARSE_ERROR (the
// line and message in result, the index unchanged), also for a text of 4 GiB
// or more, or a 65,536th DAT.
int dat_index_add(dat_index &index, const std::string &file, std::vector<char> text,
                  dat_result *result);

// Sorts the entries for dat_index_find, once every DAT is added.
void dat_index_sort(dat_index &index);

// What the index knows of a file.
struct dat_found {
  int outcome;            // DAT_FOUND, DAT_SHA1_DIFFERS or DAT_NOT_FOUND
  const dat_entry *entry; // the entry that decided it, or nullptr for DAT_NOT_FOUND
};

// Looks the key up. An entry confirmed by the SHA-1 beats one without a
// SHA-1, which beats one whose SHA-1 differs; among equals the newer DAT's
// version wins, then the DAT added first, then the entry first in its DAT.
dat_found dat_index_find(const dat_index &index, const dat_key &key);

// Returns true when version a is newer than b: runs of digits compare by
// value, other characters one by one; no version is the oldest.
bool dat_version_newer(const char *a, const char *b);

// Writes the game's name of the entry (decoded, cut to fit room bytes).
void dat_entry_game(const dat_index &index, const dat_entry &entry, char *out, size_t room);

// Writes the entry's own name, the file's (decoded, cut to fit), "" for none.
void dat_entry_name(const dat_index &index, const dat_entry &entry, char *out, size_t room);

#endif
