// SPDX-License-Identifier: MIT
// The command line's arithmetic: port names, config.ini's bytes, and the
// comparison of a restore with what reads back.
#include "job_reader.h"
#include "settings.h"
#include "setup_jobs.h"
#include "transfer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

TEST(CommandLine, PortNumbersTheMenuReaches) {
  const struct {
    const char *name;
    int number;
  } cases[] = {{"1", 1},
               {"16", 16},
               {"COM3", 3},
               {"com16", 16},
               {"Com9", 9},
               {"17", 0},
               {"COM17", 0},
               {"0", 0},
               {"COM0", 0},
               {"03", 0},
               {"COM", 0},
               {"", 0},
               {"3x", 0},
               {"COM3 ", 0},
               {"-1", 0},
               {"99999999999", 0},
               {"/dev/ttyUSB0", 0},
               {"CON3", 0}};
  for (const auto &c : cases)
    EXPECT_EQ(menu_port_number(c.name), c.number) << '"' << c.name << '"';
}

TEST(CommandLine, ConfigBytesReadBackAsAsked) {
  // Every index the menu has, at the longest and the shortest rate: the
  // menu's own parser gets back what was written.
  const int rates[] = {110, 57600, 1000000};
  for (int index = 0; index < 16; ++index) {
    for (int baud : rates) {
      char text[32];
      config_text(index, baud, text, sizeof text);
      std::string bytes = text;
      ASSERT_LE(bytes.size(), 10u) << bytes;
      EXPECT_EQ(decimal_field(bytes.data(), 2), index) << bytes;
      EXPECT_EQ(decimal_field(bytes.data() + 2, bytes.size() - 2 < 8 ? bytes.size() - 2 : 8), baud)
          << bytes;
    }
  }
  char text[32];
  config_text(10, 1000000, text, sizeof text);
  EXPECT_STREQ(text, "101000000\n");
  config_text(2, 57600, text, sizeof text);
  EXPECT_STREQ(text, "2\n57600\n");
}

TEST(CommandLine, DifferencesOfARestore) {
  const unsigned char sent[] = {1, 2, 3, 4, 5, 6};
  const struct {
    std::vector<unsigned char> back;
    long long differ, first;
  } cases[] = {
      {{1, 2, 3, 4, 5, 6}, 0, -1},
      {{1, 2, 9, 4, 5, 6}, 1, 2},
      {{0, 2, 3, 4, 5, 0}, 2, 0},
      {{1, 2, 3, 4}, 2, 4}, // missing bytes differ
      {{}, 6, 0},
      {{1, 2, 3, 4, 5, 6, 7}, 0, -1},
  };
  for (const auto &c : cases) {
    long long first = 99;
    EXPECT_EQ(count_differences(sent, sizeof sent, c.back.data(), c.back.size(), &first), c.differ);
    EXPECT_EQ(first, c.first);
  }
}

} // namespace
