// SPDX-License-Identifier: MIT
// How the header report gathers a reply and splits it into lines.
#include "header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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

// A blank title (sixteen NUL bytes) comes as an empty first line: with
// exactly the three code lines after it, the title is blank; every other
// reply's empty lines are skipped as before.
TEST(HeaderReply, ABlankTitleIsAnEmptyFirstLine) {
  const struct {
    std::string reply;
    int lines;
    const char *title;
    int type, rom_code, ram_code;
  } cases[] = {
      {"\r\n1\r\n0\r\n0\r\n", 4, "", 1, 0, 0},
      {"\n3\n1\n2\n", 4, "", 3, 1, 2},
      {"\r3\r1\r2\r", 4, "", 3, 1, 2},
      {"\r\n\r\n1\r\n0\r\n0\r\n", 4, "", 1, 0, 0},
      {"TITLE\r\n1\r\n0\r\n", 3, "TITLE", 1, 0, 0},
      {"\r\n1\r\n0\r\n", 2, "1", 0, 0, 0},
      {"\r\nTITLE\r\n1\r\n0\r\n0\r\n", 4, "TITLE", 1, 0, 0},
      {"\r\n\r\nLEADING\n", 1, "LEADING", 0, 0, 0},
      {"T\r\n\r\n1\r\n0\r\n0\r\n", 4, "T", 1, 0, 0},
  };
  for (const auto &c : cases) {
    std::string buffer = c.reply;
    header_info header = parse_header_reply(&buffer[0]);
    EXPECT_EQ(header.lines, c.lines) << '"' << c.reply << '"';
    EXPECT_EQ(header.title_line, c.title) << '"' << c.reply << '"';
    EXPECT_STREQ(header.title, c.title) << '"' << c.reply << '"';
    EXPECT_EQ(header.type, c.type) << '"' << c.reply << '"';
    EXPECT_EQ(header.rom_code, c.rom_code) << '"' << c.reply << '"';
    EXPECT_EQ(header.ram_code, c.ram_code) << '"' << c.reply << '"';
    char why[128];
    EXPECT_EQ(header_plausible(header, why, sizeof why), c.lines == 4) << why;
  }
}

TEST(HeaderReply, QuietLongerOnSlowLines) {
  // At least 300 ms; five characters' time on a line slower than that.
  const int cases[][2] = {{110, 454},   {150, 333},     {300, 300}, {1200, 300},
                          {57600, 300}, {1000000, 300}, {0, 300},   {-5, 300}};
  for (const auto &c : cases)
    EXPECT_EQ(reply_quiet_ms(c[0]), c[1]) << c[0];
}

} // namespace
