// SPDX-License-Identifier: MIT
// Reads that agree, and where reads differ.
#include "reads.h"

#include "cartridge_header.h"

#include <algorithm>
#include <cstdio>

int matching_read(const std::vector<bytes_read> &reads) {
  if (reads.size() < 2) return -1;
  const bytes_read &last = reads.back();
  // Stopping at i + 1 < size() keeps the last read from matching itself; when several earlier
  // reads match, the lowest index is returned.
  for (size_t i = 0; i + 1 < reads.size(); ++i) {
    if (reads[i] == last) return static_cast<int>(i);
  }
  return -1;
}

namespace {

// Returns the size of the longest of reads.
size_t longest_of(const std::vector<bytes_read> &reads) {
  size_t longest = 0;
  for (const bytes_read &r : reads)
    longest = std::max(longest, r.size());
  return longest;
}

// Returns true when every read holds the same byte at at (a read that
// lacks it differs).
bool same_at(const std::vector<bytes_read> &reads, size_t at) {
  bool same = true;
  // The order of the tests matters: reads[0] goes first, so if it is too short, same is already
  // false and reads[0][at] is not evaluated for the later reads.
  for (const bytes_read &r : reads)
    same = same && at < r.size() && r[at] == reads[0][at];
  return same;
}

} // namespace

read_differences differences_of(const std::vector<bytes_read> &reads, size_t max) {
  read_differences found = {{}, 0};
  size_t longest = longest_of(reads);
  for (size_t at = 0; at < longest; ++at) {
    if (same_at(reads, at)) continue;
    if (found.offsets.size() < max) found.offsets.push_back(static_cast<long long>(at));
    // Counted even once offsets is full, so offsets_words can tell how many were left out: with
    // max 2 and differences at 3, 7 and 9, offsets is {3, 7} and count 3, giving "and 1 more".
    ++found.count;
  }
  return found;
}

std::vector<bank_difference> differences_by_bank(const std::vector<bytes_read> &reads,
                                                 long long bank_size) {
  std::vector<bank_difference> banks;
  size_t longest = longest_of(reads);
  for (size_t at = 0; at < longest; ++at) {
    if (same_at(reads, at)) continue;
    long long offset = static_cast<long long>(at);
    // bank_size must not be zero.
    long long bank = offset / bank_size;
    // Offsets ascend, so only the newest entry can be the same bank. With 0x2000-byte banks,
    // differences at 0x1FFF, 0x2000 and 0x2005 give {0, 1, 0x1FFF} and {1, 2, 0x2000}.
    if (banks.empty() || banks.back().bank != bank) banks.push_back({bank, 0, offset});
    ++banks.back().count;
  }
  return banks;
}

int uniform_byte(const bytes_read &read) {
  if (read.empty()) return -1;
  for (unsigned char b : read) {
    if (b != read[0]) return -1;
  }
  // Unsigned, so a read full of 0xFF returns 255, distinct from -1.
  return read[0];
}

std::string offsets_words(const read_differences &differences, bool rom) {
  std::string words;
  for (long long offset : differences.offsets) {
    char one[64];
    if (rom) {
      cartridge_rom_offset_words(offset, one, sizeof one);
    } else {
      snprintf(one, sizeof one, "0x%04llX", offset);
    }
    words += (words.empty() ? "" : ", ") + std::string(one);
  }
  long long more = differences.count - static_cast<long long>(differences.offsets.size());
  if (more > 0) words += " and " + std::to_string(more) + " more";
  return words;
}
