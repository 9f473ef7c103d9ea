// SPDX-License-Identifier: MIT
// File names from the title and the progress marks of the transfers.
#include "file_name.h"
#include "progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Checks the text side of a transfer: the file name built from a cartridge title, the kilobyte
// marks printed as bytes arrive, and the percent, rate and time left of the progress line. Each
// group is a table of inputs and expected results run through one loop. The marks depend on a
// counter that the caller keeps between reads, so marks_for replays a whole run of reads and joins
// what would be printed.
struct name_case {
  const char *title;
  const char *extension;
  const char *name;
};

// The expected names follow one order: cut the title to 20 characters, replace the forbidden ones
// with underscores, then put an underscore before a device name. NUL/X becomes NUL_X, which is no
// device any more and gets no prefix. The prefix comes on top of the 20: COM1.ABCDEFGHIJKLMNOPQRS
// keeps 20 characters and ends up with 21 before the extension.
TEST(MakeFileName, FromTheTitle) {
  const name_case cases[] = {
      {"", ".gb", ".gb"},
      {"", ".sav", ".sav"},
      {"POKEMON RED", ".gb", "POKEMON RED.gb"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", ".gb", "ABCDEFGHIJKLMNOPQRST.gb"},
      {" keep  spaces ", ".sav", " keep  spaces .sav"},
      {"../../etc/passwd", ".gb", ".._.._etc_passwd.gb"},
      {"a\\b", ".gb", "a_b.gb"},
      {"C:GAME", ".sav", "C_GAME.sav"},
      {"GAME:stream", ".sav", "GAME_stream.sav"},
      {"/", ".gb", "_.gb"},
      {"..", ".gb", "...gb"},
      {"CON", ".gb", "_CON.gb"},
      {"con", ".sav", "_con.sav"},
      {"Prn", ".gb", "_Prn.gb"},
      {"AUX", ".gb", "_AUX.gb"},
      {"nul", ".gb", "_nul.gb"},
      {"COM1", ".sav", "_COM1.sav"},
      {"com9", ".sav", "_com9.sav"},
      {"LPT1", ".gb", "_LPT1.gb"},
      {"lpt9", ".gb", "_lpt9.gb"},
      {"COM0", ".gb", "COM0.gb"},
      {"COM10", ".gb", "COM10.gb"},
      {"CONSOLE", ".gb", "CONSOLE.gb"},
      {"CO", ".gb", "CO.gb"},
      {"NUL.X", ".gb", "_NUL.X.gb"},
      {"COM1.ABCDEFGHIJKLMNOPQRS", ".sav", "_COM1.ABCDEFGHIJKLMNO.sav"},
      {"A.CON", ".gb", "A.CON.gb"},
      {"NUL/X", ".gb", "NUL_X.gb"},
      // Windows ignores spaces at the end of the part before the dot.
      {"NUL ", ".gb", "_NUL .gb"},
      {"con  .x", ".gb", "_con  .x.gb"},
      {" NUL", ".gb", " NUL.gb"},
      {"CONIN$", ".sav", "_CONIN$.sav"},
      {"conout$", ".gb", "_conout$.gb"},
      {"CONIN", ".gb", "CONIN.gb"},
      {"COM\xB9", ".gb", "_COM\xB9.gb"},
      {"lpt\xB3 ", ".sav", "_lpt\xB3 .sav"},
      {"COM\xB4", ".gb", "COM\xB4.gb"},
      // Characters that no file name on Windows may hold.
      {"WHO?*", ".gb", "WHO__.gb"},
      {"<A>\"B\"|C", ".gb", "_A__B__C.gb"},
      {"TAB\tNL\nDEL\x7F", ".gb", "TAB_NL_DEL_.gb"},
      {"\x01\x1F", ".sav", "__.sav"},
      {"CAF\xC9 \x80", ".gb", "CAF\xC9 \x80.gb"},
      // A name that the rule changes is still checked for a device.
      {"NU?", ".gb", "NU_.gb"},
  };
  for (const name_case &c : cases) {
    char name[FILENAME_SIZE];
    name_from_title(c.title, c.extension, name, sizeof name);
    EXPECT_STREQ(name, c.name) << '"' << c.title << '"';
  }
}

TEST(MakeFileName, EveryDeviceNameInAnyCase) {
  // Windows opens these as devices, whatever the case and whatever follows
  // the first dot; "\xB9\xB2\xB3" are the superscript digits 1, 2 and 3.
  std::vector<std::string> devices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char *port : {"COM", "LPT"}) {
    for (const char *digit : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "\xB9", "\xB2", "\xB3"})
      devices.push_back(std::string(port) + digit);
  }
  for (const std::string &device : devices) {
    std::string lower = device;
    // Only A to Z change, so the superscript digit bytes stay as they are.
    for (char &c : lower)
      c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    // The longest title here, conout$ with two spaces and .x, has 11 characters, so the cut at 20
    // never plays a part.
    for (const std::string &title : {device, lower, lower + "  .x"}) {
      char name[FILENAME_SIZE];
      name_from_title(title.c_str(), ".sav", name, sizeof name);
      EXPECT_EQ(std::string(name), "_" + title + ".sav");
    }
  }
}

// The marks printed for a run of read sizes, as "2K,3K", from a total of start.
std::string marks_for(const std::vector<long long> &reads, transfer_kind kind, long long start = 0,
                      long long next = 1) {
  std::string text;
  long long total = start;
  for (long long n : reads) {
    total += n;
    long long mark =
        kind == TRANSFER_RESTORE ? restore_mark(total, &next) : dump_mark(total, kind, &next);
    if (mark >= 0) text += (text.empty() ? "" : ",") + std::to_string(mark) + "K";
  }
  return text;
}

struct mark_case {
  const char *name;
  std::vector<long long> reads;
  transfer_kind kind;
  const char *marks;
};

// Seventeen reads of 4095 bytes are needed for 64K: sixteen give 65520, just under 65536. A save
// mark shows the whole kilobytes of the total, but a big read still counts as one mark. After 3000
// bytes comes 2K, then 3100 and 3200 both print 3K while the marks catch up.
TEST(ProgressMarks, Rules) {
  const mark_case cases[] = {
      {"ROM in 4095-byte reads", std::vector<long long>(17, 4095), TRANSFER_ROM, "32K,64K"},
      {"ROM mark on the exact boundary", {32768, 32768}, TRANSFER_ROM, "32K,64K"},
      {"ROM below 32 KiB", {32767}, TRANSFER_ROM, ""},
      {"save in 1024-byte reads", std::vector<long long>(8, 1024), TRANSFER_SAVE,
       "1K,2K,3K,4K,5K,6K,7K,8K"},
      {"save falls behind and catches up", {3000, 100, 100}, TRANSFER_SAVE, "2K,3K,3K"},
      {"save catch-up stops once caught up", {4095, 1, 1, 1, 1}, TRANSFER_SAVE, "3K,4K,4K,4K"},
      {"save below 1 KiB", {1023}, TRANSFER_SAVE, ""},
      {"restore of 128 blocks", std::vector<long long>(128, 64), TRANSFER_RESTORE,
       "1K,2K,3K,4K,5K,6K,7K,8K"},
      {"restore of 8 blocks", std::vector<long long>(8, 64), TRANSFER_RESTORE, ""},
  };
  for (const mark_case &c : cases)
    EXPECT_EQ(marks_for(c.reads, c.kind), c.marks) << c.name;
}

TEST(ProgressMarks, TotalsPastTwoGiB) {
  // A reader that streams on and on: the totals and marks keep counting.
  const long long two_gib = 2LL << 30;
  EXPECT_EQ(marks_for({4095, 4095}, TRANSFER_ROM, two_gib - 4095, two_gib / 32768), "2097152K");
  EXPECT_EQ(marks_for({1024}, TRANSFER_SAVE, two_gib, two_gib / 1024 + 1), "2097153K");
  EXPECT_EQ(marks_for({64}, TRANSFER_RESTORE, (4LL << 30) - 64, (4LL << 30) / 1024), "4194304K");
}

struct figures_case {
  const char *name;
  long long done, expected, elapsed_ms;
  int percent;
  // Here -1 stands for a figure that cannot be given yet, apart from 0, which for the time left
  // means done.
  long long rate, left;
};

// Percent and rate round down, the time left rounds up: 2001 bytes at 1000 a second take 3
// seconds. The percent stops at 9999. In the long dump the rate is rounded down to 2386092, which
// makes the 8 GiB left take a little over 3600 seconds, hence 3601.
TEST(ProgressLine, Figures) {
  const figures_case cases[] = {
      {"half way", 32768, 65536, 1000, 50, 32768, 1},
      {"rate and time left", 5760, 65536, 1000, 8, 5760, 11},
      {"time left rounds up", 1000, 3001, 1000, 33, 1000, 3},
      {"done", 65536, 65536, 11000, 100, 5957, 0},
      {"more than expected", 131072, 65536, 2000, 200, 65536, 0},
      {"size unknown", 4096, 0, 1000, -1, 4096, -1},
      {"nothing yet", 0, 65536, 3000, 0, -1, -1},
      {"too early for a rate", 4096, 65536, 50, 6, -1, -1},
      {"a long dump", 8LL << 30, 16LL << 30, 3600000, 50, (8LL << 30) / 3600, 3601},
      {"far past the size", 1LL << 40, 1, 1000, 9999, 1LL << 40, 0},
  };
  for (const figures_case &c : cases) {
    progress_figures f = progress_measure(c.done, c.expected, c.elapsed_ms);
    EXPECT_EQ(f.percent, c.percent) << c.name;
    EXPECT_EQ(f.byte_rate, c.rate) << c.name;
    EXPECT_EQ(f.seconds_left, c.left) << c.name;
  }
}

} // namespace
