// SPDX-License-Identifier: MIT
// The cartridge library's header knowledge: every row of the three code
// tables, the sizes, the title, the checksums, the logo and the loop check.
#include "cartridge_header.h"
#include "digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// One row of a code table test: the name expected for a code. The ROM and RAM size tests pass type
// to the lookup as well, since some of their names depend on the cartridge type; the cartridge
// type test leaves it at 0 and never reads it.
struct name_case {
  int code;
  int type;
  const char *name;
};

// The rows include the gaps between known codes and values outside one byte. 252 + 256 is 508,
// whose low byte is 252, so a lookup that cut the code to a byte would answer "Gameboy Camera"
// instead of "Not found". In the same way -252 must not be looked up without its sign.
TEST(CartridgeTables, EveryCartridgeType) {
  const name_case cases[] = {
      {0, 0, "ROM ONLY"},
      {1, 0, "MBC1"},
      {2, 0, "MBC1+RAM"},
      {3, 0, "MBC1+RAM+BATTERY"},
      {4, 0, "Not found"},
      {5, 0, "MBC2"},
      {6, 0, "MBC2+BATTERY"},
      {7, 0, "Not found"},
      {8, 0, "ROM+RAM"},
      {9, 0, "ROM+RAM+BATTERY"},
      {10, 0, "Not found"},
      {11, 0, "MMM01"},
      {12, 0, "MMM01+RAM"},
      {13, 0, "MMM01+RAM+BATTERY"},
      {14, 0, "Not found"},
      {15, 0, "MBC3+TIMER+BATTERY"},
      {16, 0, "MBC3+TIMER+RAM+BATTERY"},
      {17, 0, "MBC3"},
      {18, 0, "MBC3+RAM"},
      {19, 0, "MBC3+RAM+BATTERY"},
      {20, 0, "Not found"},
      {21, 0, "MBC4"},
      {22, 0, "MBC4+RAM"},
      {23, 0, "MBC4+RAM+BATTERY"},
      {24, 0, "Not found"},
      {25, 0, "MBC5"},
      {26, 0, "MBC5+RAM"},
      {27, 0, "MBC5+RAM+BATTERY"},
      {28, 0, "MBC5+RUMBLE"},
      {29, 0, "MBC5+RUMBLE+RAM"},
      {30, 0, "MBC5+RUMBLE+RAM+BATTERY"},
      {31, 0, "Not found"},
      {32, 0, "MBC6"},
      {33, 0, "Not found"},
      {34, 0, "MBC7+SENSOR+RUMBLE+RAM+BATTERY"},
      {35, 0, "Not found"},
      {251, 0, "Not found"},
      {252, 0, "Gameboy Camera"},
      {253, 0, "BANDAI TAMA5"},
      {254, 0, "HuC3"},
      {255, 0, "HuC1+RAM+BATTERY"},
      {256, 0, "Not found"},
      {252 + 256, 0, "Not found"},
      {-1, 0, "Not found"},
      {-252, 0, "Not found"},
  };
  for (const name_case &c : cases) {
    EXPECT_STREQ(cartridge_type_name(c.code), c.name) << c.code;
    // The words are the name, and a code the table lacks has none.
    const char *words = cartridge_type_words(c.code);
    EXPECT_STREQ(words != nullptr ? words : "Not found", c.name) << c.code;
  }
}

// The type changes the name for codes 5 and 6 only, and only for types 1 to 3: code 5 then has 63
// banks instead of 64, and code 6 has 125 instead of 128. The types 0, 4, 19, 27 and -1 mark the
// edges of that rule. The last row has the low byte 5 and type 1, so a code cut to a byte would
// wrongly reach the 63 bank name.
TEST(CartridgeTables, EveryRomSizeAndTheMbc1Rows) {
  const name_case cases[] = {
      {-1, 0, "Not found"},
      {-5, 1, "Not found"},
      {0, 0, "32KByte (no ROM banking)"},
      {0, 1, "32KByte (no ROM banking)"},
      {1, 0, "64KByte (4 banks)"},
      {2, 0, "128KByte (8 banks)"},
      {3, 0, "256KByte (16 banks)"},
      {4, 0, "512KByte (32 banks)"},
      {4, 3, "512KByte (32 banks)"},
      {5, 0, "1MByte (64 banks)"},
      {5, 1, "1MByte (63 banks)"},
      {5, 2, "1MByte (63 banks)"},
      {5, 3, "1MByte (63 banks)"},
      {5, 4, "1MByte (64 banks)"},
      {5, 19, "1MByte (64 banks)"},
      {5, -1, "1MByte (64 banks)"},
      {6, 0, "2MByte (128 banks)"},
      {6, 1, "2MByte (125 banks)"},
      {6, 2, "2MByte (125 banks)"},
      {6, 3, "2MByte (125 banks)"},
      {6, 4, "2MByte (128 banks)"},
      {6, 27, "2MByte (128 banks)"},
      {7, 0, "4MByte (256 banks)"},
      {7, 1, "4MByte (256 banks)"},
      {8, 0, "8MByte (512 banks)"},
      {9, 0, "Not found"},
      {81, 0, "Not found"},
      {82, 0, "1.1MByte (72 banks)"},
      {83, 0, "1.2MByte (80 banks)"},
      {84, 0, "1.5MByte (96 banks)"},
      {84, 1, "1.5MByte (96 banks)"},
      {85, 0, "Not found"},
      {5 + 256, 1, "Not found"},
  };
  for (const name_case &c : cases) {
    EXPECT_STREQ(rom_size_name(c.code, c.type), c.name) << c.code << " after type " << c.type;
    // The words function returns nullptr where the name function returns "Not found", so the same
    // column of expected names serves both.
    const char *words = rom_size_words(c.code, c.type);
    EXPECT_STREQ(words != nullptr ? words : "Not found", c.name) << c.code;
  }
}

// Only code 0 with type 6 gives the nibble name. Type 5 with code 0 stays "None", and code 1 with
// type 6 keeps its ordinary name. The byte count in cartridge_ram_bytes follows another rule,
// tested below: there types 5 and 6 both count.
TEST(CartridgeTables, EveryRamSizeAndTheMbc2Row) {
  const name_case cases[] = {
      {-1, 6, "Not found"},
      {0, 0, "None"},
      {0, 3, "None"},
      {0, 5, "None"},
      {0, 6, "512 bytes (nibbles)"},
      {0, 7, "None"},
      {1, 0, "2 KBytes"},
      {1, 6, "2 KBytes"},
      {2, 0, "8 KBytes"},
      {3, 0, "32 KBytes (4 banks of 8Kbytes)"},
      {4, 0, "128 KBytes (16 banks of 8Kbytes)"},
      {5, 0, "64 KBytes (8 banks of 8Kbytes)"},
      {6, 0, "Not found"},
      {256, 6, "Not found"},
  };
  for (const name_case &c : cases) {
    EXPECT_STREQ(ram_size_name(c.code, c.type), c.name) << c.code << " after type " << c.type;
    const char *words = ram_size_words(c.code, c.type);
    EXPECT_STREQ(words != nullptr ? words : "Not found", c.name) << c.code;
  }
}

// A row for the two size functions. A size of -1 means that the code is unknown, which is kept
// apart from 0, the answer for a cartridge without RAM. The ROM test does not use type.
struct bytes_case {
  int code;
  int type;
  int64_t bytes;
};

// Codes 0 to 8 double from 32768, so code 5 is 32768 << 5, or 1048576 bytes. The codes 0x52 to
// 0x54 are the rows 82 to 84 of the name table, written as banks of 16384 bytes. The low byte of
// -256 is 0, so it would pass for 32 KiB if the code were cut to a byte.
TEST(CartridgeSizes, RomBytesForEveryCode) {
  const bytes_case cases[] = {
      {-1, 0, -1},
      {0, 0, 32768},
      {1, 0, 65536},
      {2, 0, 131072},
      {3, 0, 262144},
      {4, 0, 524288},
      {5, 0, 1048576},
      {6, 0, 2097152},
      {7, 0, 4194304},
      {8, 0, 8388608},
      {9, 0, -1},
      {0x51, 0, -1},
      {0x52, 0, 72 * 16384},
      {0x53, 0, 80 * 16384},
      {0x54, 0, 96 * 16384},
      {0x55, 0, -1},
      {255, 0, -1},
      {-256, 0, -1},
  };
  for (const bytes_case &c : cases)
    EXPECT_EQ(cartridge_rom_bytes(c.code), c.bytes) << c.code;
}

// Types 5 and 6 override the code: code 2 with type 6 gives 512 bytes, not the 8192 that code 2
// gives with type 0. Types 4 and 7 are the neighbours on either side and must follow the code.
TEST(CartridgeSizes, RamBytesForEveryCodeAndMbc2) {
  const bytes_case cases[] = {
      {-1, 0, -1},    {0, 0, 0},     {1, 0, 2048}, {2, 0, 8192}, {3, 0, 32768},
      {4, 0, 131072}, {5, 0, 65536}, {6, 0, -1},   {255, 0, -1}, {0, 5, 512},
      {0, 6, 512},    {2, 6, 512},   {0, 4, 0},    {0, 7, 0},    {3, 19, 32768},
  };
  for (const bytes_case &c : cases)
    EXPECT_EQ(cartridge_ram_bytes(c.code, c.type), c.bytes) << c.code << " type " << c.type;
}

// Builds the shortest image the header functions accept, zero but for the title and the flag. The
// length must not exceed TITLE_MAX, or the copy runs on into the fields after the title. A title
// of full length already fills the byte of the colour flag, so the flag is ignored then.
std::vector<unsigned char> header_image(const unsigned char *title, size_t length,
                                        unsigned char flag) {
  std::vector<unsigned char> rom(HEADER_END, 0);
  memcpy(&rom[HEADER_TITLE], title, length);
  if (length < TITLE_MAX) rom[HEADER_COLOUR_FLAG] = flag;
  return rom;
}

struct title_case {
  // The test copies 16 bytes whatever the string holds, so a literal needs at least 15 characters;
  // its closing NUL can be the sixteenth.
  const char *bytes; // 16 title bytes
  unsigned char flag;
  const char *title;
};

TEST(CartridgeHeader, TitleStopsAtNulAndColourFlagAndHidesUnprintables) {
  // The last literal is split because a hex escape takes in every hex digit after it: \x01B in one
  // piece would be a single escape. Its bytes outside the printable range each become a question
  // mark, while the tilde and the space stay.
  const title_case cases[] = {
      {"TOLLENBRIX DEMO\0", 0x00, "TOLLENBRIX DEMO"},
      {"ABCDEFGHIJKLMNOP", 0x00, "ABCDEFGHIJKLMNOP"},
      // 0x143 carries the colour flag, so it is no title byte then.
      {"ABCDEFGHIJKLMNO", 0x80, "ABCDEFGHIJKLMNO"},
      {"ABCDEFGHIJKLMNO", 0xC0, "ABCDEFGHIJKLMNO"},
      {"SHORT\0XYZ\0\0\0\0\0\0\0", 0x00, "SHORT"},
      {"\0NOTHING\0\0\0\0\0\0\0\0", 0x00, ""},
      {"A\x01"
       "B\x7F"
       "C\x80"
       "D~ \x1F\xFF"
       "E\0\0\0\0",
       0x00, "A?B?C?D~ ??E"},
  };
  for (const title_case &c : cases) {
    unsigned char bytes[16];
    memcpy(bytes, c.bytes, 16);
    // With flag 0 all 16 bytes are title bytes. Otherwise only 15 are copied and the flag takes
    // 0x143.
    std::vector<unsigned char> rom = header_image(bytes, c.flag == 0 ? 16 : 15, c.flag);
    char title[TITLE_MAX + 1];
    int length = cartridge_title(rom.data(), rom.size(), title);
    EXPECT_STREQ(title, c.title);
    EXPECT_EQ(length, static_cast<int>(strlen(c.title)));
  }
  // 0x143 as a title byte: a flag other than 0x80 and 0xC0 belongs to the title.
  std::vector<unsigned char> rom =
      header_image(reinterpret_cast<const unsigned char *>("ABCDEFGHIJKLMNO"), 15, 'P');
  char title[TITLE_MAX + 1];
  cartridge_title(rom.data(), rom.size(), title);
  EXPECT_STREQ(title, "ABCDEFGHIJKLMNOP");
  // An image one byte short of the header gives length 0 and still writes an empty string, so the
  // title left in the buffer by the call before does not survive.
  EXPECT_EQ(cartridge_title(rom.data(), HEADER_END - 1, title), 0);
  EXPECT_STREQ(title, "");
}

// An image with a pattern whose sums are known only from an independent loop.
std::vector<unsigned char> pattern_image(size_t size) {
  std::vector<unsigned char> rom(size);
  // The seed is fixed, so each run gets the same bytes, and a shorter image is the beginning of a
  // longer one. The multiplication wraps at 32 bits. The top byte is taken because the low bits of
  // such a generator repeat soon, the lowest byte after 256 steps, and the loop test needs data
  // that does not repeat by itself.
  uint32_t x = 0x12345678;
  for (unsigned char &b : rom) {
    x = x * 1103515245u + 12345u;
    b = static_cast<unsigned char>(x >> 24);
  }
  return rom;
}

TEST(CartridgeHeader, ChecksumsOverTheRightBytes) {
  std::vector<unsigned char> rom = pattern_image(65536);
  unsigned char expected_header = 0;
  // The checksum starts at 0 and takes away each byte and 1 more, modulo 256, over the 25 bytes
  // from 0x134 to 0x14C. If they were all zero the result would be -25, or 0xE7.
  for (int i = 0x134; i <= 0x14C; ++i)
    expected_header = static_cast<unsigned char>(expected_header - rom[i] - 1);
  unsigned expected_global = 0;
  for (size_t i = 0; i < rom.size(); ++i)
    if (i != 0x14E && i != 0x14F) expected_global += rom[i];
  EXPECT_EQ(cartridge_header_checksum(rom.data(), rom.size()), expected_header);
  EXPECT_EQ(cartridge_global_checksum(rom.data(), rom.size()),
            static_cast<int>(expected_global & 0xFFFF));

  // Neither checksum covers its own bytes; the global one covers 0x14D.
  std::vector<unsigned char> changed = rom;
  // Flipping all bits of a byte b changes the sum by 255 - 2b, which is odd and so never 0: the
  // global checksum is certain to change. The two bytes after it are the stored checksum and must
  // not count.
  changed[0x14D] ^= 0xFF;
  changed[0x14E] ^= 0xFF;
  changed[0x14F] ^= 0x0F;
  EXPECT_EQ(cartridge_header_checksum(changed.data(), changed.size()), expected_header);
  EXPECT_NE(cartridge_global_checksum(changed.data(), changed.size()),
            cartridge_global_checksum(rom.data(), rom.size()));
  changed = rom;
  changed[0x14E] ^= 0xFF;
  changed[0x14F] ^= 0x0F;
  EXPECT_EQ(cartridge_global_checksum(changed.data(), changed.size()),
            static_cast<int>(expected_global & 0xFFFF));
  // 0x133 (the logo's end) and 0x14D lie outside the header checksum's range.
  changed = rom;
  changed[0x133] ^= 1;
  EXPECT_EQ(cartridge_header_checksum(changed.data(), changed.size()), expected_header);
  // 0x14C is the last byte covered. Flipping its lowest bit moves the checksum by exactly 1, so
  // the results cannot agree by chance.
  changed[0x14C] ^= 1;
  EXPECT_NE(cartridge_header_checksum(changed.data(), changed.size()), expected_header);

  // The stored checksum has its high byte first: 0xA1 then 0xB2 reads as 0xA1B2.
  rom[0x14E] = 0xA1;
  rom[0x14F] = 0xB2;
  EXPECT_EQ(cartridge_stored_global_checksum(rom.data(), rom.size()), 0xA1B2);
  // One byte short of a header is refused with -1, which no 8-bit or 16-bit checksum can be.
  EXPECT_EQ(cartridge_header_checksum(rom.data(), HEADER_END - 1), -1);
  EXPECT_EQ(cartridge_stored_global_checksum(rom.data(), HEADER_END - 1), -1);
}

TEST(CartridgeHeader, GlobalChecksumWrapsAt16Bits) {
  // 8 MiB of 0xFF sums far beyond 16 bits.
  std::vector<unsigned char> rom(8u << 20, 0xFF);
  // Each byte is 0xFF, so it is enough to leave out two of them for the stored checksum. The sum
  // is 255 * 8388606 = 2139094530, whose low 16 bits are 0xFE02.
  unsigned long long sum = 0xFFull * (rom.size() - 2);
  EXPECT_EQ(cartridge_global_checksum(rom.data(), rom.size()), static_cast<int>(sum & 0xFFFF));
}

TEST(CartridgeHeader, LogoBytesAndCheck) {
  unsigned char sha1[SHA1_SIZE];
  // The digest stands for the logo's bytes: a change to any of them gives another SHA-1, so the
  // table is pinned without a second copy of it here.
  ASSERT_EQ(digest_sha1(cartridge_logo(), LOGO_SIZE, sha1), 0);
  char hex[SHA1_HEX_SIZE];
  digest_hex(sha1, SHA1_SIZE, hex);
  EXPECT_STREQ(hex, "0745fdef34132d1b3d488cfbdf0379a39fd54b4c");

  std::vector<unsigned char> rom(HEADER_END, 0);
  EXPECT_FALSE(cartridge_logo_ok(rom.data(), rom.size()));
  memcpy(&rom[HEADER_LOGO], cartridge_logo(), LOGO_SIZE);
  EXPECT_TRUE(cartridge_logo_ok(rom.data(), rom.size()));
  // The first and the last byte show that the comparison spans the whole logo. Each flip is undone
  // before the next, so one wrong byte alone must fail the check.
  for (int at : {int{HEADER_LOGO}, HEADER_LOGO + LOGO_SIZE - 1}) {
    rom[at] ^= 0x01;
    EXPECT_FALSE(cartridge_logo_ok(rom.data(), rom.size())) << at;
    rom[at] ^= 0x01;
  }
  // The logo is whole again here, so only the short size can make this false.
  EXPECT_FALSE(cartridge_logo_ok(rom.data(), HEADER_END - 1));
}

// A row of the loop test. The expected loop is the size of the smallest repeating unit found by
// halving, or 0 when the two halves of the data differ or may not be compared.
struct loop_case {
  size_t size;
  size_t period; // the data is a pattern of this many bytes, repeated
  size_t loop;
};

// The expected sizes follow from halving while both halves agree, down to 32 KiB: 1 MiB with a
// period of 32 KiB halves five times. Three copies make 98304 bytes, whose halves of 49152 start
// at different places in the pattern, so the repeat goes unreported.
TEST(CartridgeHeader, LoopFindsWhereTheDataRepeats) {
  const loop_case cases[] = {
      {65536, 65536, 0},        // no repeat
      {65536, 32768, 32768},    // two copies of 32 KiB
      {32768, 16384, 0},        // halves below 32 KiB are not looked at
      {131072, 32768, 32768},   // four copies
      {131072, 65536, 65536},   // two copies of 64 KiB
      {1u << 20, 32768, 32768}, // 32 copies
      {98304, 32768, 0},        // three copies: no halving
      {65537, 32768, 0},        // an odd size never halves
      {0, 1, 0},
  };
  for (const loop_case &c : cases) {
    // A period equal to the size gives data without a repeat. The empty row has period 1 only so
    // that a unit exists; the copy loop does not run for it.
    std::vector<unsigned char> unit = pattern_image(c.period);
    std::vector<unsigned char> data(c.size);
    for (size_t i = 0; i < c.size; ++i)
      data[i] = unit[i % c.period];
    EXPECT_EQ(cartridge_loop_size(data.data(), data.size()), c.loop) << c.size << "/" << c.period;
  }
  // Halves that agree but for their last byte are no loop.
  std::vector<unsigned char> unit = pattern_image(32768);
  std::vector<unsigned char> data(unit);
  data.insert(data.end(), unit.begin(), unit.end());
  data.back() ^= 1;
  EXPECT_EQ(cartridge_loop_size(data.data(), data.size()), 0u);
  // Two copies of a 64 KiB image whose own halves differ only at the end.
  data.insert(data.end(), data.begin(), data.end());
  EXPECT_EQ(cartridge_loop_size(data.data(), data.size()), 65536u);
}

TEST(CartridgeHeader, WriteHeaderAndSealMakeAValidCartridge) {
  std::vector<unsigned char> rom = pattern_image(65536);
  std::vector<unsigned char> untouched = rom;
  // A buffer one byte too small is refused before anything is written, which the comparison with
  // the saved copy shows.
  ASSERT_EQ(cartridge_write_header(rom.data(), HEADER_END - 1, "X", 1, 1, 0), -1);
  EXPECT_EQ(rom, untouched);

  // The numbers after the title are the cartridge type, the ROM size code and the RAM size code,
  // in the order in which they land at 0x147, 0x148 and 0x149. ROM code 1 fits this image of 65536
  // bytes.
  ASSERT_EQ(cartridge_write_header(rom.data(), rom.size(), "TOLLENBRIX DEMO", 3, 1, 2), 0);
  const unsigned char entry[] = {0x00, 0xC3, 0x50, 0x01};
  EXPECT_EQ(memcmp(&rom[0x100], entry, 4), 0);
  EXPECT_TRUE(cartridge_logo_ok(rom.data(), rom.size()));
  char title[TITLE_MAX + 1];
  cartridge_title(rom.data(), rom.size(), title);
  EXPECT_STREQ(title, "TOLLENBRIX DEMO");
  // The image began as a pattern, not as zeros, so the writer has to clear the fields that are
  // expected to be 0. The title has 15 letters, which leaves 0x143 to be filled with 0.
  EXPECT_EQ(rom[0x143], 0);
  EXPECT_EQ(rom[0x144], 0);
  EXPECT_EQ(rom[0x146], 0);
  EXPECT_EQ(rom[0x147], 3);
  EXPECT_EQ(rom[0x148], 1);
  EXPECT_EQ(rom[0x149], 2);
  EXPECT_EQ(rom[0x14A], 1);
  EXPECT_EQ(rom[0x14B], 0x33);
  EXPECT_EQ(rom[0x14C], 0);
  EXPECT_EQ(cartridge_header_checksum(rom.data(), rom.size()), rom[0x14D]);
  EXPECT_EQ(cartridge_global_checksum(rom.data(), rom.size()),
            cartridge_stored_global_checksum(rom.data(), rom.size()));
  // Everything after the header is the image's own.
  EXPECT_TRUE(std::equal(rom.begin() + HEADER_END, rom.end(), untouched.begin() + HEADER_END));

  // A long title is cut to 16 bytes and leaves 0x144 alone.
  ASSERT_EQ(cartridge_write_header(rom.data(), rom.size(), "ABCDEFGHIJKLMNOPQRST", 0, 0, 0), 0);
  cartridge_title(rom.data(), rom.size(), title);
  EXPECT_STREQ(title, "ABCDEFGHIJKLMNOP");
  // The seventeenth letter, Q, would land here if the title were not cut.
  EXPECT_EQ(rom[0x144], 0);

  // This byte lies after the header, so only the global checksum goes stale.
  rom[0x200] ^= 0x55;
  cartridge_seal(rom.data(), rom.size());
  EXPECT_EQ(cartridge_global_checksum(rom.data(), rom.size()),
            cartridge_stored_global_checksum(rom.data(), rom.size()));
  // This byte is covered by both checksums. The new header checksum goes to 0x14D, which the
  // global sum includes, so sealing has to store the header checksum first; in the other order the
  // global one would be stale at once.
  rom[0x134] ^= 0x55;
  cartridge_seal(rom.data(), rom.size());
  EXPECT_EQ(cartridge_header_checksum(rom.data(), rom.size()), rom[0x14D]);
  EXPECT_EQ(cartridge_global_checksum(rom.data(), rom.size()),
            cartridge_stored_global_checksum(rom.data(), rom.size()));
}

} // namespace
