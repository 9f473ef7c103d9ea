// SPDX-License-Identifier: MIT
// The verify check: proof that a dump is good, from its header, its
// digests and the DATs in use. Checking a file gives a value, from which
// both the text block and the JSON are made.
#ifndef TOLLENBRIX_VERIFY_H
#define TOLLENBRIX_VERIFY_H

#include "cartridge_header.h"
#include "dat_index.h"
#include "digest.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a file was checked as.
enum verify_kind {
  VERIFY_ROM,        // a ROM image with a whole header
  VERIFY_SHORT_ROM,  // a .gb or .gbc file shorter than a header: a bad dump
  VERIFY_SAVE,       // a save file: size and digests only
  VERIFY_OTHER,      // another file shorter than a header: size and digests only
  VERIFY_UNREADABLE, // it could not be read, or its digests could not be computed
};

// How a file is to be taken, whatever its name says.
enum verify_as { VERIFY_AS_NAMED, VERIFY_AS_ROM, VERIFY_AS_SAVE };

// Returns the words for the errno of a failed read of a file: "not a
// regular file" for EINVAL, else the system's.
const char *read_error_text(int err);

// Returns true when the file name ends in ext (".sav", lower case), in any case.
bool name_ends_in(const std::string &name, const char *ext);

enum verify_verdict {
  VERDICT_GOOD,
  VERDICT_DOUBTFUL,
  VERDICT_BAD,
  VERDICT_UNREADABLE,
  VERDICT_NOT_CHECKED, // a save, or a short file that is not named as a ROM
};

// The file's size against the header's.
enum verify_size {
  SIZE_AS_HEADER,
  SIZE_SHORT,          // shorter than the header says
  SIZE_LONGER,         // longer than the header says
  SIZE_UNKNOWN,        // the header's ROM-size code is not in the table
  SIZE_OVER_ANY,       // larger than any cartridge: only its first bytes are checked
  SIZE_SHORTER_HEADER, // shorter than a header (VERIFY_SHORT_ROM)
};

enum verify_check { CHECK_NOT_RUN, CHECK_OK, CHECK_DIFFERS };

// A rename that --rename did or, in a dry run, would do.
struct verify_rename {
  std::string from, to;
  bool done;         // false in a dry run
  std::string error; // why it was not done, "" when it was (or would be)
};

// Everything a check of one file found.
struct verify_result {
  std::string name;  // the file as given: it heads the block
  int kind;          // a verify_kind
  std::string error; // VERIFY_UNREADABLE: why, as the line on stderr says it
  uint64_t size;
  uint32_t crc32;
  char md5[MD5_HEX_SIZE];
  char sha1[SHA1_HEX_SIZE];
  char sha256[SHA256_HEX_SIZE];

  // VERIFY_ROM: the header and the checks.
  char title[TITLE_MAX + 1];
  int type, rom_code, ram_code;
  int colour_flag;     // the byte at 0x143: 0x80 both consoles, 0xC0 the colour one only
  int64_t header_size; // the ROM bytes the header says, -1 for an unknown code
  int size_check;      // a verify_size (also for VERIFY_SHORT_ROM)
  uint64_t loop;       // the size after which the data repeats, 0 when it does not
  int logo;            // a verify_check
  unsigned char logo_bytes[LOGO_SIZE]; // the image's own, as the console draws them
  int header_checksum;                 // a verify_check, with the computed and stored values
  int header_computed, header_stored;
  int global_checksum; // CHECK_NOT_RUN for a file larger than any cartridge
  int global_computed, global_stored;

  // The database, when a DAT is in use and the file is a ROM.
  bool looked_up;
  int db_outcome; // DAT_FOUND, DAT_DIGEST_DIFFERS, DAT_NOT_FOUND
  int db_differs; // DAT_DIGEST_DIFFERS: the dat_digest bits of the digests that differ
  int db_status;  // the entry's dat_status
  std::string game, rom_name;
  std::string dat_name, dat_version, dat_file; // the DAT the entry is in
  bool db_good;                                // the database names these bytes a good dump
  bool db_sha1; // the entry's SHA-1 is these bytes' (not only absent)

  int verdict;                      // a verify_verdict
  std::vector<std::string> reasons; // against the dump, in the order the checks ran
  std::vector<verify_rename> renames;
};

// Returns the size of the largest ROM a header can name (8 MiB): what a
// check keeps of a file in memory at most.
size_t verify_largest_rom();

// Checks the regular file at path, reading it once in blocks: every byte
// goes through the four digests, at most verify_largest_rom() bytes are
// kept for the ROM's checks and none of a save. dats may be null for none.
// A ROM whose checks all hold and that no DAT in use lists is good, as it
// is without a DAT (homebrew). Prints nothing: a file that cannot be read
// gives VERIFY_UNREADABLE and its error.
verify_result verify_path(const char *path, int as, const dat_index *dats);

// A file read and summed, its own checks run: all of its check but the
// DATs' look-up, which needs neither its bytes nor the file.
struct verify_read {
  verify_result result; // its verdict still to come, for a ROM
  digests sums;
  bool bad, doubtful; // what the reasons against it weigh so far
};

// Reads and checks the file at path as verify_path does, leaving out the
// DATs: what can be done before they are read, or on another thread.
verify_read verify_read_path(const char *path, int as);

// Returns the check of the file read: its look-up in dats (nullptr for
// none) and its verdict. verify_path is verify_read_path and this.
verify_result verify_look_up(verify_read read, const dat_index *dats);

// Checks an image already in memory, named name; as verify_path.
verify_result verify_image(const char *name, const unsigned char *data, size_t size, int as,
                           const dat_index *dats);

// Returns the result of a file that could not be read, for why.
verify_result verify_unreadable(const char *name, const char *why);

// Returns the result's block of lines (none for an unreadable file), each
// ended by a line feed: the file, the header in words, the checks, the
// digests, the database's entry, the verdict and the renames.
std::string verify_block(const verify_result &result);

// Returns the line of the block that gives the verdict, without its line
// feed: "Good dump", "Bad dump: header checksum differs", "Not checked as a
// ROM: a save file"; "" for an unreadable file.
std::string verdict_line(const verify_result &result);

// Returns the exit status of a result: 0 good or not checked as a ROM, 1
// doubtful or bad, 2 unreadable.
int verify_status(const verify_result &result);

// Returns the verdict's word in the JSON: "good", "doubtful", "bad",
// "unreadable", or nullptr for a file not checked as a ROM.
const char *verdict_word(int verdict);

// Returns the names of the dat_digest bits, as the lines say them: "MD5",
// "MD5 and SHA-1", "MD5, SHA-1 and SHA-256".
std::string digest_names(int digests);

// Reads the whole regular file at path (never a FIFO or a device, which
// could hold the program up) into bytes, at most limit of them. Returns 0,
// or an errno value (EINVAL: not a regular file; EFBIG: larger than limit)
// with bytes empty.
int read_whole_file(const char *path, size_t limit, std::vector<char> *bytes);

#endif
