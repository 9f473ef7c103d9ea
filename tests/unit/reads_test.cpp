// SPDX-License-Identifier: MIT
// Reads that agree, where they differ, and the words for where.
#include "cartridge_header.h"
#include "reads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks how repeated reads are compared and how their differences are put into words. This helper
// turns the text of a case into a read. One test looks for an earlier read equal to the last one,
// the next takes the result of differences_of through offsets_words, and the last checks the bank
// notation used for ROM offsets.
bytes_read of(const std::string &text) { return bytes_read(text.begin(), text.end()); }

TEST(Reads, TheLastReadAgreesWithAnEarlierOne) {
  // match is the index of the earlier read that equals the last, or -1 for none; abc, abd, abd
  // gives 1.
  const struct {
    std::vector<std::string> reads;
    int match;
  } cases[] = {
      {{"abc"}, -1},
      {{"abc", "abc"}, 0},
      {{"abc", "abd"}, -1},
      {{"abc", "abd", "abd"}, 1},
      {{"abc", "abd", "abc"}, 0},
      {{"abc", "ab"}, -1}, // a short read agrees with no whole one
      {{"ab", "abc", "ab"}, 0},
      {{"", ""}, 0},
  };
  for (const auto &c : cases) {
    std::vector<bytes_read> reads;
    for (const std::string &r : c.reads)
      reads.push_back(of(r));
    EXPECT_EQ(matching_read(reads), c.match) << c.reads.size() << " reads, last " << c.reads.back();
  }
}

TEST(Reads, WhereReadsDifferInWords) {
  std::string base(0x8000, 'x');
  std::string one = base, other = base;
  one[0x4010] = 'y';
  other[0x7FFF] = 'z';
  std::string many = base;
  for (int i = 0; i < 10; ++i)
    many[0x100 + i] = 'w';
  const struct {
    std::vector<std::string> reads;
    bool rom;
    long long count;
    std::string words;
  } cases[] = {
      {{base, one}, true, 1, "0x04010 (bank 1, 0x4010)"},
      {{base, one, other}, true, 2, "0x04010 (bank 1, 0x4010), 0x07FFF (bank 1, 0x7FFF)"},
      {{base, base}, true, 0, ""},
      {{base, many},
       false,
       10,
       "0x0100, 0x0101, 0x0102, 0x0103, 0x0104, 0x0105, 0x0106, 0x0107 and 2 more"},
      {{"abcd", "ab"}, false, 2, "0x0002, 0x0003"}, // bytes a read lacks differ
  };
  for (const auto &c : cases) {
    std::vector<bytes_read> reads;
    for (const std::string &r : c.reads)
      reads.push_back(of(r));
    // At most 8 offsets are listed, while count covers them all: ten changed bytes give eight
    // offsets "and 2 more".
    read_differences d = differences_of(reads, 8);
    EXPECT_EQ(d.count, c.count) << c.words;
    EXPECT_EQ(offsets_words(d, c.rom), c.words);
  }
}

// The bank is the offset divided by 0x4000. Banks from 1 up are shown at 0x4000 plus the
// remainder, so 0x8123 is bank 2 at 0x4123.
TEST(Reads, RomOffsetsByBank) {
  const struct {
    long long offset;
    const char *words;
  } cases[] = {
      {0x0000, "0x00000 (bank 0, 0x0000)"}, {0x3FFF, "0x03FFF (bank 0, 0x3FFF)"},
      {0x4000, "0x04000 (bank 1, 0x4000)"}, {0x4010, "0x04010 (bank 1, 0x4010)"},
      {0x8123, "0x08123 (bank 2, 0x4123)"}, {0x7FFFFF, "0x7FFFFF (bank 511, 0x7FFF)"},
  };
  for (const auto &c : cases) {
    char words[64];
    cartridge_rom_offset_words(c.offset, words, sizeof words);
    EXPECT_STREQ(words, c.words) << c.offset;
  }
}

} // namespace
