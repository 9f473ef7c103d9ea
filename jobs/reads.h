// SPDX-License-Identifier: MIT
// Reads of one part of a cartridge (the ROM or the save) made more than once
// over a worn connector, and what they agree on.
//
// Errors: pure functions: they cannot fail and print nothing.
#ifndef TOLLENBRIX_READS_H
#define TOLLENBRIX_READS_H

#include <cstddef>
#include <string>
#include <vector>

typedef std::vector<unsigned char> bytes_read;

// Returns the index of an earlier read byte for byte the same as the last
// one of reads, or -1 when none is (or there is only one).
int matching_read(const std::vector<bytes_read> &reads);

// Where reads differ: the offsets at which not all of them hold the same
// byte (a byte one read lacks differs), the first max of them, and how many
// there are in all.
struct read_differences {
  std::vector<long long> offsets;
  long long count;
};
read_differences differences_of(const std::vector<bytes_read> &reads, size_t max);

// The banks a ROM (16 KiB) and a save RAM (8 KiB) are switched in by.
enum { ROM_BANK_BYTES = 0x4000, SAVE_BANK_BYTES = 0x2000 };

// A bank in which reads differ: its number, how many of its bytes differ,
// and the first of them (an offset in the whole part).
struct bank_difference {
  long long bank, count, first;
};

// Returns the banks of bank_size bytes in which not all reads hold the same
// bytes (by differences_of's rule), in order; none when they agree.
std::vector<bank_difference> differences_by_bank(const std::vector<bytes_read> &reads,
                                                 long long bank_size);

// Returns the byte value every byte of read holds, or -1 when they differ
// (or there are none).
int uniform_byte(const bytes_read &read);

// Returns the offsets of differences as a person reads them: each by
// cartridge_rom_offset_words for a ROM, "0x0100" for a save, joined by ", ",
// and "and N more" after them when the count is larger.
std::string offsets_words(const read_differences &differences, bool rom);

#endif
