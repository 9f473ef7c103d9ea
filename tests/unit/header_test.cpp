// The header report's tables and how a reply is split into lines.
#include "header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct name_case {
  int code;
  int type;
  const char *name;
};

TEST(HeaderTables, CartridgeTypes) {
  const name_case cases[] = {
      {0, 0, "ROM ONLY"},
      {1, 0, "MBC1"},
      {3, 0, "MBC1+RAM+BATTERY"},
      {4, 0, "Not found"},
      {6, 0, "MBC2+BATTERY"},
      {13, 0, "MMM01+RAM+BATTERY"},
      {14, 0, "Not found"},
      {15, 0, "MBC3+TIMER+BATTERY"},
      {16, 0, "MBC3+TIMER+RAM+BATTERY"},
      {20, 0, "Not found"},
      {23, 0, "MBC4+RAM+BATTERY"},
      {30, 0, "MBC5+RUMBLE+RAM+BATTERY"},
      {31, 0, "Not found"},
      {252, 0, "Gameboy Camera"},
      {-1, 0, "Not found"},
      {252 + 256, 0, "Not found"},
  };
  for (const name_case &c : cases)
    EXPECT_STREQ(cartridge_type_name(c.code), c.name) << c.code;
}

TEST(HeaderTables, RomSizesDependOnTheType) {
  const name_case cases[] = {
      {0, 0, "32KByte (no ROM banking)"},
      {4, 0, "512KByte (32 banks)"},
      {5, 1, "1MByte (63 banks)"},
      {5, 2, "1MByte (63 banks)"},
      {5, 3, "1MByte (63 banks)"},
      {5, 0, "1MByte (64 banks)"},
      {5, 4, "1MByte (64 banks)"},
      {5, 19, "1MByte (64 banks)"},
      {6, 3, "2MByte (125 banks)"},
      {6, 27, "2MByte (128 banks)"},
      {7, 1, "4MByte (256 banks)"},
      {8, 0, "Not found"},
      {82, 0, "1.1MByte (72 banks)"},
      {83, 0, "1.2MByte (80 banks)"},
      {84, 0, "1.5MByte (96 banks)"},
      {85, 0, "Not found"},
      {-5, 1, "Not found"},
  };
  for (const name_case &c : cases) {
    EXPECT_STREQ(rom_size_name(c.code, c.type), c.name) << c.code << " after type " << c.type;
  }
}

TEST(HeaderTables, RamSizesDependOnTheType) {
  const name_case cases[] = {
      {0, 6, "512 bytes (nibbles)"},
      {0, 5, "None"},
      {0, 3, "None"},
      {1, 6, "2 KBytes"},
      {2, 0, "8 KBytes"},
      {3, 0, "32 KBytes (4 banks of 8Kbytes)"},
      {4, 0, "128 KBytes (16 banks of 8Kbytes)"},
      {5, 0, "Not found"},
  };
  for (const name_case &c : cases) {
    EXPECT_STREQ(ram_size_name(c.code, c.type), c.name) << c.code << " after type " << c.type;
  }
}

struct split_case {
  std::string reply;
  std::vector<std::string> lines;
};

TEST(SplitReplyLines, SeparatorsAndRuns) {
  const split_case cases[] = {
      {"TITLE\r\n3\r\n2\r\n3\r\n", {"TITLE", "3", "2", "3"}},
      {"A\nB\rC\r\n\r\n\nD", {"A", "B", "C", "D"}},
      {"\r\n\r\nLEADING\n", {"LEADING"}},
      {"", {}},
      {"\r\n\n\r", {}},
      {"one", {"one"}},
      {" spaced title \n", {" spaced title "}},
      {"a\nb\nc\nd\ne\nf\n", {"a", "b", "c", "d", "e", "f"}},
  };
  for (const split_case &c : cases) {
    std::string buffer = c.reply;
    char *lines[4];
    int count = split_reply_lines(&buffer[0], lines, 4);
    ASSERT_EQ(count, static_cast<int>(c.lines.size())) << '"' << c.reply << '"';
    for (int i = 0; i < count && i < 4; ++i)
      EXPECT_EQ(lines[i], c.lines[i]) << c.reply;
  }
}

struct complete_case {
  std::string reply;
  int whole;
};

TEST(HeaderReply, WholeWhenFourLinesHaveEnded) {
  const complete_case cases[] = {
      {"TITLE\r\n3\r\n2\r\n3\r\n", 1},
      {"TITLE\n3\n2\n3\n", 1},
      {"TITLE\n3\n2\n3\nMORE", 0}, // not ended by a line feed: more may come
      {"TITLE\n3\n2\n3\nFIFTH\n", 1},
      {"TITLE\r\n3\r\n2\r\n3\r", 0}, // its line feed may be on its way
      {"TITLE\r3\r2\r3\r", 0},
      {"TITLE\r\n3\r\n2\r\n", 0},
      {"TITLE\r\n3\r\n2\r\n3", 0},
      {"T\n\n\n\n", 0}, // runs of line ends are one separator
      {"\n\n\nA\nB\nC\nD\n", 1},
      {std::string("TITLE\0\r\n", 8), 1}, // nothing after a NUL counts
      {"", 0},
      {"TITLE", 0},
  };
  for (const complete_case &c : cases)
    EXPECT_EQ(reply_complete(c.reply.data(), static_cast<int>(c.reply.size())), c.whole)
        << '"' << c.reply << '"';
}

TEST(HeaderReply, QuietLongerOnSlowLines) {
  // At least 300 ms; five characters' time on a line slower than that.
  const int cases[][2] = {{110, 454},   {150, 333},     {300, 300}, {1200, 300},
                          {57600, 300}, {1000000, 300}, {0, 300},   {-5, 300}};
  for (const auto &c : cases)
    EXPECT_EQ(reply_quiet_ms(c[0]), c[1]) << c[0];
}

} // namespace
