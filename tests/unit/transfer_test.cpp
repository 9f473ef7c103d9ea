// File names from the title and the progress marks of the transfers.
#include "tollenbrix.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct name_case {
  const char *title;
  const char *extension;
  const char *name;
};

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
  };
  for (const name_case &c : cases) {
    snprintf(gametitle, sizeof gametitle, "%s", c.title);
    make_file_name(c.extension);
    EXPECT_STREQ(filename, c.name) << '"' << c.title << '"';
  }
}

// The marks printed for a run of read sizes, as "2K,3K".
std::string marks_for(const std::vector<int> &reads, int unit) {
  std::string text;
  int total = 0;
  int next = 1;
  for (int n : reads) {
    total += n;
    int mark = unit == 0 ? restore_mark(total, &next) : dump_mark(total, unit, &next);
    if (mark >= 0) text += (text.empty() ? "" : ",") + std::to_string(mark) + "K";
  }
  return text;
}

struct mark_case {
  const char *name;
  std::vector<int> reads;
  int unit; // 0: a restore
  const char *marks;
};

TEST(ProgressMarks, Rules) {
  const mark_case cases[] = {
      {"ROM in 4095-byte reads", std::vector<int>(17, 4095), 32, "32K,64K"},
      {"ROM mark on the exact boundary", {32768, 32768}, 32, "32K,64K"},
      {"ROM below 32 KiB", {32767}, 32, ""},
      {"save in 1024-byte reads", std::vector<int>(8, 1024), 1, "1K,2K,3K,4K,5K,6K,7K,8K"},
      {"save falls behind and catches up", {3000, 100, 100}, 1, "2K,3K,3K"},
      {"save catch-up stops once caught up", {4095, 1, 1, 1, 1}, 1, "3K,4K,4K,4K"},
      {"any unit but 32 counts KiB", {1024, 1024}, 7, "1K,2K"},
      {"save below 1 KiB", {1023}, 1, ""},
      {"restore of 128 blocks", std::vector<int>(128, 64), 0, "1K,2K,3K,4K,5K,6K,7K,8K"},
      {"restore of 8 blocks", std::vector<int>(8, 64), 0, ""},
  };
  for (const mark_case &c : cases)
    EXPECT_EQ(marks_for(c.reads, c.unit), c.marks) << c.name;
}

} // namespace
