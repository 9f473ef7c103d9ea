// SPDX-License-Identifier: MIT
// The reader protocol's rules, on a scripted line: the header reply
// gathered whole, the silence that ends a dump, what a failure leaves
// behind, and the pace and bytes of a restore.
#include "fake_line.h"
#include "header.h"
#include "progress.h"
#include "protocol.h"
#include "transfer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Title, type, ROM code and RAM code. The fourth line feed completes the reply, so no quiet time
// has to follow it.
const std::string REPLY = "TITLE\r\n3\r\n2\r\n3\r\n";

// The waits of a header reply or a dump that found nothing n times in a
// row: the first does not wait, each later one waits for the line.
std::vector<int> silent_waits(int n) {
  // Fifty fruitless reads therefore hold 49 real waits, not 50.
  std::vector<int> waits(static_cast<size_t>(n), READER_POLL_WAIT_MS);
  // With n of 0 there is no first entry to set.
  if (n > 0) waits[0] = 0;
  return waits;
}

// Joins scripts so that a table row reads as a sequence. The left side is a copy to append to. A
// bare list in braces cannot be an operand, which is why the rows spell out the vector type.
std::vector<line_step> operator+(std::vector<line_step> a, const std::vector<line_step> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<line_step> empties(int n) {
  return std::vector<line_step>(static_cast<size_t>(n), empty());
}

// One exchange: the script the line plays and what must come of it. waits pins the timing as well
// as the result, and left shows that reading stopped where it should. The reply is not compared
// when the result is an error.
struct reply_case {
  const char *name;
  std::vector<line_step> script;
  int baud;
  transfer_result result;
  std::string reply;      // what was gathered
  std::vector<int> waits; // the length of every wait
  size_t left;            // steps the exchange did not play
};

TEST(HeaderExchange, TheReplyIsGatheredWhole) {
  // Once bytes have come, a pause of this length ends the reply. At 57600 baud it is the floor of
  // 300 ms; at 110 baud it is 50000 / 110 = 454 ms, the time of five characters of ten bits.
  const int quiet = reply_quiet_ms(57600);
  // The waits show two phases. Before the first byte the line is polled up to 50 times, the first
  // time without waiting. After it, each read waits the quiet time, until four lines have ended, a
  // NUL comes or nothing more arrives. No reply at all is still TRANSFER_DONE, with an empty text.
  const reply_case cases[] = {
      {"in one read", {bytes(REPLY)}, 57600, TRANSFER_DONE, REPLY, {0}, 0},
      {"in pieces, each waited for",
       {bytes("TI"), bytes("TLE\r\n3\r"), bytes("\n2\r\n3\r\n")},
       57600,
       TRANSFER_DONE,
       REPLY,
       {0, quiet, quiet},
       0},
      {"the last line feed waited for after its carriage return",
       {bytes("TITLE\r\n3\r\n2\r\n3\r"), bytes("\n")},
       57600,
       TRANSFER_DONE,
       REPLY,
       {0, quiet},
       0},
      {"fewer lines end after the quiet time",
       {bytes("TITLE\r\n"), empty()},
       57600,
       TRANSFER_DONE,
       "TITLE\r\n",
       {0, quiet},
       0},
      {"a slow line is waited for longer",
       {bytes("TITLE\r\n"), empty()},
       110,
       TRANSFER_DONE,
       "TITLE\r\n",
       {0, reply_quiet_ms(110)},
       0},
      {"a NUL ends it",
       {bytes(std::string("T\0", 2)), bytes("more")},
       57600,
       TRANSFER_DONE,
       "T",
       {0},
       1},
      {"a late reply is still taken", empties(10) + std::vector<line_step>{bytes(REPLY)}, 57600,
       TRANSFER_DONE, REPLY, silent_waits(11), 0},
      {"the 50th read is the last that takes it",
       empties(49) + std::vector<line_step>{bytes(REPLY)}, 57600, TRANSFER_DONE, REPLY,
       silent_waits(50), 0},
      {"after 50 empty reads there is none", empties(50) + std::vector<line_step>{bytes(REPLY)},
       57600, TRANSFER_DONE, "", silent_waits(50), 1},
      {"a reply that never comes", {}, 57600, TRANSFER_DONE, "", silent_waits(50), 0},
      {"a read that fails", {fail()}, 57600, TRANSFER_PORT_READ, "", {0}, 0},
      {"a read that fails in the middle",
       {bytes("TITLE\r\n"), fail()},
       57600,
       TRANSFER_PORT_READ,
       "",
       {0, quiet},
       0},
  };
  for (const reply_case &c : cases) {
    fake_line line(c.script);
    char reply[REPLY_SIZE];
    transfer_outcome got = gather_header_reply(line, c.baud, reply);
    EXPECT_EQ(got.result, c.result) << c.name;
    if (got.result == TRANSFER_DONE) {
      // Going through c_str() cuts the text at its first NUL, so the NUL case compares as "T"
      // whether or not bytes counts the NUL.
      EXPECT_EQ(std::string(reply, static_cast<size_t>(got.bytes)).c_str(), c.reply) << c.name;
    }
    EXPECT_EQ(line.waits, c.waits) << c.name;
    EXPECT_EQ(line.steps_left(), c.left) << c.name;
    // The flush has to come before the command: stale bytes would be taken for the start of the
    // reply, and a later flush could drop the reply itself. The size check keeps a short log from
    // being indexed past its end.
    EXPECT_EQ(line.log.size() >= 2 ? line.log[0] + "," + line.log[1] : "", "flush,send HEADER\n")
        << c.name;
  }
}

TEST(HeaderExchange, AReplyTakesAtMost4095Bytes) {
  fake_line line({bytes(std::string(5000, 'M'))});
  char reply[REPLY_SIZE];
  transfer_outcome got = gather_header_reply(line, 57600, reply);
  EXPECT_EQ(got.result, TRANSFER_DONE);
  // The text must end in a NUL, as the string made from reply below needs one, so room is kept for
  // it and the remaining 905 bytes of the 5000 are not taken.
  EXPECT_EQ(got.bytes, 4095);
  EXPECT_EQ(std::string(reply), std::string(4095, 'M'));
}

TEST(HeaderExchange, ACommandThatDoesNotGoOutWaitsForNothing) {
  fake_line line({bytes(REPLY)});
  // The line takes three bytes and then refuses. With part of a command out, no reply can be
  // expected, so the exchange must end without a single wait.
  line.sends_left = 3;
  char reply[REPLY_SIZE];
  EXPECT_EQ(gather_header_reply(line, 57600, reply).result, TRANSFER_PORT_WRITE);
  EXPECT_TRUE(line.waits.empty());
  EXPECT_EQ(line.sent, "HEA");
}

struct parse_case {
  std::string reply;
  int lines;
  const char *title_line, *title;
  int type, rom_code, ram_code;
};

TEST(HeaderExchange, ParsedWithoutAWordPrinted) {
  // The title is cut to 30 characters while title_line keeps all 35. Both strings must outlive
  // cases, which holds pointers into them.
  const std::string long_title(35, 'L'), kept(30, 'L');
  // Missing lines leave their codes 0, a fifth line is not counted, and a code line without a
  // number reads as 0. A negative number is passed on as it is, so code that uses a header cannot
  // take its codes to be in range.
  const parse_case cases[] = {
      {REPLY, 4, "TITLE", "TITLE", 3, 2, 3},
      {"T\n252\n84\n4\nfifth\n", 4, "T", "T", 252, 84, 4},
      {"Title only\r\n", 1, "Title only", "Title only", 0, 0, 0},
      {"A\n19\n", 2, "A", "A", 19, 0, 0},
      {"", 0, "", "", 0, 0, 0},
      {long_title + "\n1\n0\n0\n", 4, long_title.c_str(), kept.c_str(), 1, 0, 0},
      {"H\nabc\n\t\n-7\n", 4, "H", "H", 0, 0, -7},
  };
  for (const parse_case &c : cases) {
    // The parser splits its text in place, so it gets a copy it may write to.
    std::string buffer = c.reply;
    // Parsing has to be silent, so standard output is captured around the call and anything
    // printed fails the test.
    testing::internal::CaptureStdout();
    header_info header = parse_header_reply(&buffer[0]);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(header.lines, c.lines) << c.reply;
    EXPECT_STREQ(header.title_line.c_str(), c.title_line) << c.reply;
    EXPECT_STREQ(header.title, c.title) << c.reply;
    EXPECT_EQ(header.type, c.type) << c.reply;
    EXPECT_EQ(header.rom_code, c.rom_code) << c.reply;
    EXPECT_EQ(header.ram_code, c.ram_code) << c.reply;
  }
}

// A scratch folder for the files of the transfers.
class Transfers : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes its own letters over the X's, so the template is a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/tollenbrix-link-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir_ = folder;
  }
  void TearDown() override {
    // rmdir refuses a folder that still holds something, so the files go first.
    for (const std::string &name : files())
      remove((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
  }
  std::string path(const char *name) const { return dir_ + "/" + name; }
  // The ASSERT macros return from this function, not from the test that calls it, and they need a
  // function that returns void.
  void write(const char *name, const std::string &data) {
    FILE *f = fopen(path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
    fclose(f);
  }
  std::string read(const char *name) const {
    std::string data;
    FILE *f = fopen(path(name).c_str(), "rb");
    // A missing file reads as "(none)", which keeps it apart from an empty file.
    // AnEarlierFileThatDiffersIsKeptBeside relies on this.
    if (f == nullptr) return "(none)";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
      data.append(buf, n);
    fclose(f);
    return data;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    DIR *d = opendir(dir_.c_str());
    // A null d gives an empty list instead of a crash. That matters in TearDown, which runs even
    // when SetUp failed and left dir_ empty.
    while (dirent *e = d != nullptr ? readdir(d) : nullptr) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    if (d != nullptr) closedir(d);
    // readdir gives names in no set order, and the tests compare sorted lists.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Dumps over line into "GAME.gb", where "the dump from before" waits,
  // expecting expected bytes (-1: no header said).
  transfer_outcome dump(fake_line &line, long long expected = -1, const char *short_name = nullptr,
                        int early_end = 0) {
    // Written anew for each dump, so that a failed one has something to leave alone.
    write("GAME.gb", "the dump from before");
    quiet_watch shown;
    // Held in a local because the pointer passed below must stay valid through the call.
    std::string short_path = short_name != nullptr ? path(short_name) : "";
    return write_to_file(line, path("GAME.gb").c_str(), READER_READROM, TRANSFER_ROM,
                         dump_size{expected, early_end}, shown,
                         short_name != nullptr ? short_path.c_str() : nullptr);
  }
  std::string dir_;
};

// The waits after the last bytes of a dump, when the dump took bytes then.
std::vector<int> waits_after_last_bytes(const fake_line &line) {
  // got and waits run in step, one entry a read. Walking back over results of 0 or less, the empty
  // and failed reads, finds how many reads there were up to the last bytes. With 4095, 1000 and
  // then fifty zeros, last falls from 52 to 2, and the final fifty waits are returned. With no
  // bytes at all, the whole of waits is returned.
  size_t last = line.got.size();
  while (last > 0 && line.got[last - 1] <= 0)
    --last;
  return std::vector<int>(line.waits.begin() + static_cast<long>(last), line.waits.end());
}

// file holds the new bytes when the dump was accepted and the old text when it was not, while
// bytes counts what came over the line in both cases.
struct dump_case {
  const char *name;
  std::vector<line_step> script;
  long long expected; // what the header says; -1: no header
  transfer_result result;
  std::string file;            // GAME.gb afterwards
  long long bytes;             // what the outcome counts
  size_t left;                 // steps not played
  std::vector<int> last_waits; // the waits after the last bytes
};

TEST_F(Transfers, ADumpEndsAfterExactlyTheSilence) {
  const std::string a(4095, 'a'), b(1000, 'b');
  const std::string before = "the dump from before";
  // b comes on the 50th read, just before the silence is complete.
  const std::vector<line_step> gap_49 =
      std::vector<line_step>{bytes(a)} + empties(49) + std::vector<line_step>{bytes(b)};
  // Fifty empty reads complete the silence, so b stays unplayed unless the header says more is to
  // come.
  const std::vector<line_step> gap_50 =
      std::vector<line_step>{bytes(a)} + empties(50) + std::vector<line_step>{bytes(b)};
  // Far longer than the silence, yet inside the stall limit. b then brings the total to 5095, the
  // header's size, so from there the plain silence ends the dump.
  const std::vector<line_step> gap_199 =
      std::vector<line_step>{bytes(a)} + empties(199) + std::vector<line_step>{bytes(b)};
  const std::vector<line_step> late = empties(30) + std::vector<line_step>{bytes(b)};
  // The waits after the last byte while the header says more is to come: the stall limit.
  const std::vector<int> stall = silent_waits(READER_STALL_MS / READER_POLL_WAIT_MS + 1);
  const std::vector<int> silence = silent_waits(50);
  // clang-format off
  const dump_case cases[] = {
      {"the silence after the last byte", {bytes(a), bytes(b)}, -1, TRANSFER_DONE, a + b, 5095, 0, silence},
      {"a gap one wait shorter than the silence", gap_49, -1, TRANSFER_DONE, a + b, 5095, 0, silence},
      {"a gap as long as the silence ends it", gap_50, -1, TRANSFER_DONE, a, 4095, 1, silence},
      {"bytes that come late are still taken", late, -1, TRANSFER_DONE, b, 1000, 0, silence},
      {"nothing at all leaves the old file", {}, -1, TRANSFER_NO_DATA, before, 0, 0, silence},
      {"a read error mid-dump leaves the old file", {bytes(a), fail(), bytes(b)}, -1,
       TRANSFER_PORT_READ, before, 4095, 1, {0}},
      {"before the header's size the silence does not end it", gap_50, 5095, TRANSFER_DONE, a + b,
       5095, 0, silence},
      {"nor a gap one wait shorter than the stall limit", gap_199, 5095, TRANSFER_DONE, a + b, 5095,
       0, silence},
      {"the stall limit ends a short dump and leaves the old file", {bytes(a)}, 5095,
       TRANSFER_SHORT, before, 4095, 0, stall},
      {"past the header's size the silence ends it", gap_50, 4000, TRANSFER_DONE, a, 4095, 1,
       silence},
      {"a dump longer than the header says is kept", {bytes(a), bytes(b)}, 4096, TRANSFER_DONE,
       a + b, 5095, 0, silence},
      {"nothing at all, with a header", {}, 5095, TRANSFER_NO_DATA, before, 0, 0, stall},
  };
  // clang-format on

  for (const dump_case &c : cases) {
    fake_line line(c.script);
    transfer_outcome got = dump(line, c.expected);
    EXPECT_EQ(got.result, c.result) << c.name;
    EXPECT_EQ(got.bytes, c.bytes) << c.name;
    EXPECT_EQ(read("GAME.gb"), c.file) << c.name;
    // Whether the dump worked or failed, no second file may be left beside the first.
    EXPECT_EQ(files(), std::vector<std::string>{"GAME.gb"}) << c.name;
    EXPECT_EQ(line.steps_left(), c.left) << c.name;
    EXPECT_EQ(waits_after_last_bytes(line), c.last_waits) << c.name;
    EXPECT_EQ(line.sent, "READROM\n") << c.name;
  }
}

TEST_F(Transfers, WhatWaitsBeforeTheCommandIsDroppedAndNothingOfTheReplyReachesTheDump) {
  const std::string rom(3000, 'r');
  // The two queued pieces are waiting when a command is about to go out: the flush before HEADER
  // drops "stale", and the one before READROM drops "late". One script serves both exchanges, so
  // dump() carries on where the header reply ended.
  fake_line line(
      {queued("stale"), bytes("T\r\n1\r\n"), bytes("0\r\n0\r\n"), queued("late"), bytes(rom)});
  char reply[REPLY_SIZE];
  transfer_outcome header = gather_header_reply(line, 57600, reply);
  EXPECT_EQ(header.result, TRANSFER_DONE);
  EXPECT_STREQ(reply, "T\r\n1\r\n0\r\n0\r\n");
  EXPECT_EQ(dump(line).result, TRANSFER_DONE);
  EXPECT_EQ(read("GAME.gb"), rom);
  EXPECT_EQ(line.sent, "HEADER\nREADROM\n");
}

TEST_F(Transfers, AtTheHeadersSizeAShortQuietEndsTheDumpWhereAsked) {
  const std::string a(4095, 'a'), b(1000, 'b'), c(10, 'c');
  const struct {
    const char *name;
    std::vector<line_step> script;
    std::string file;
    std::vector<int> last_waits; // after the last bytes
  } cases[] = {
      {"100 ms of quiet at the size", {bytes(a), bytes(b)}, a + b, {0, 50, 50}},
      {"bytes within the window make an overdump, ended by the silence",
       {bytes(a), bytes(b), empty(), bytes(c)},
       a + b + c,
       silent_waits(50)},
      {"a read past the size is an overdump too", {bytes(a + b + c)}, a + b + c, silent_waits(50)},
  };
  for (const auto &row : cases) {
    fake_line line(row.script);
    // 5095 is the size of a + b, and 100 asks for an early end after that many milliseconds. At
    // exactly this size, empty reads of 0, 50 and 50 ms are enough; past it, the dump needs the
    // full silence again.
    transfer_outcome got = dump(line, 5095, nullptr, 100);
    EXPECT_EQ(got.result, TRANSFER_DONE) << row.name;
    EXPECT_EQ(read("GAME.gb"), row.file) << row.name;
    EXPECT_EQ(waits_after_last_bytes(line), row.last_waits) << row.name;
  }
  // The expected window is 100 ms or the time of 320 bits, whichever is longer, rounded down:
  // 320000 / 1200 = 266 and 320000 / 110 = 2909, while 3200 baud gives exactly 100.
  const int rates[][2] = {{57600, 100}, {9600, 100}, {3200, 100}, {1200, 266}, {110, 2909}};
  for (const auto &r : rates)
    EXPECT_EQ(early_end_ms(r[0]), r[1]) << r[0];
}

TEST_F(Transfers, AWholeDumpInMemoryThenPutInPlace) {
  fake_line line({bytes(std::string(4095, 'x')), bytes("yz")});
  std::vector<unsigned char> got;
  quiet_watch shown;
  transfer_outcome dumped =
      dump_to_memory(line, READER_READROM, TRANSFER_ROM, dump_size{4097, 100}, got, shown);
  EXPECT_EQ(dumped.result, TRANSFER_DONE);
  EXPECT_EQ(std::string(got.begin(), got.end()), std::string(4095, 'x') + "yz");
  // Reading and writing are separate steps: until write_whole_file is called, the folder stays
  // empty.
  EXPECT_TRUE(files().empty());

  write("GAME.gb", "the dump from before");
  EXPECT_EQ(write_whole_file(path("GAME.gb").c_str(), got.data(), got.size()).result,
            TRANSFER_DONE);
  EXPECT_EQ(read("GAME.gb"), std::string(4095, 'x') + "yz");
  EXPECT_EQ(files(), std::vector<std::string>{"GAME.gb"});
  // A folder under the file's name cannot be replaced by a file, so the write must report that it
  // could not make its target.
  ASSERT_EQ(mkdir(path("GAME.sav").c_str(), 0755), 0);
  EXPECT_EQ(write_whole_file(path("GAME.sav").c_str(), got.data(), got.size()).result,
            TRANSFER_FILE_CREATE);
  rmdir(path("GAME.sav").c_str());
}

TEST_F(Transfers, AnEarlierFileThatDiffersIsKeptBeside) {
  // The earlier file is kept in one case of the four: the dump succeeded and its bytes differ.
  // Equal bytes need no second copy, and after a failed dump the earlier file is still in its own
  // place.
  const struct {
    const char *name;
    std::string before; // "" for no file there
    std::vector<line_step> script;
    bool kept;
    std::string after, beside; // beside: "(none)" when nothing was kept
  } cases[] = {
      {"other bytes",
       "last week's save",
       {bytes("this week's")},
       true,
       "this week's",
       "last week's save"},
      {"the same bytes", "the same", {bytes("the same")}, false, "the same", "(none)"},
      {"no file there", "", {bytes("new")}, false, "new", "(none)"},
      {"a failed dump", "last week's save", {fail()}, false, "last week's save", "(none)"},
  };
  for (const auto &c : cases) {
    remove(path("GAME.sav").c_str());
    // An empty before means no file, not an empty one.
    if (!c.before.empty()) write("GAME.sav", c.before);
    fake_line line(c.script);
    quiet_watch shown;
    // Starts as true, so a call that does not set it fails the three cases where nothing is kept.
    bool kept = true;
    std::string beside = path("GAME.then.sav");
    (void)write_to_file(line, path("GAME.sav").c_str(), READER_READRAM, TRANSFER_SAVE,
                        dump_size{-1, 0}, shown, nullptr, beside.c_str(), &kept);
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_EQ(read("GAME.sav"), c.after) << c.name;
    EXPECT_EQ(read("GAME.then.sav"), c.beside) << c.name;
    // The next case would otherwise find this copy where it expects "(none)".
    remove(beside.c_str());
  }
}

TEST_F(Transfers, ADrainDropsWhatComesUntilTheLineIsQuiet) {
  const std::string chunk(1000, 'x');
  std::vector<line_step> dribble;
  // A byte every 50 ms, for ever.
  for (int i = 0; i < 100; ++i)
    dribble = dribble + std::vector<line_step>{empty(), empty(), bytes("d")};
  // Dropped bytes are counted even when the drain gives up. Two chunks pass the limit of 1500 at
  // 2000, as a chunk is taken whole. Each round of the dribble holds one empty wait of 50 ms, so
  // 3000 ms are up in the 60th round, before its byte, with 59 counted.
  const struct {
    const char *name;
    std::vector<line_step> script;
    long long limit_ms, limit_bytes;
    transfer_result result;
    long long bytes;
  } cases[] = {
      {"quiet from the start", {}, 10000, 100000, TRANSFER_DONE, 0},
      {"the rest of a read, then quiet",
       {bytes(chunk), empty(), bytes(chunk)},
       10000,
       100000,
       TRANSFER_DONE,
       2000},
      {"more than the bytes it may drop",
       {bytes(chunk), bytes(chunk)},
       10000,
       1500,
       TRANSFER_NOT_QUIET,
       2000},
      {"never quiet for its time", dribble, 3000, 100000, TRANSFER_NOT_QUIET, 59},
      {"the device is gone", {bytes(chunk), fail()}, 10000, 100000, TRANSFER_PORT_READ, 1000},
  };
  for (const auto &c : cases) {
    fake_line line(c.script);
    // 2450 ms is 49 waits of 50 ms, the same silence that ends a dump without a header.
    transfer_outcome got = drain_line(line, 2450, c.limit_ms, c.limit_bytes);
    EXPECT_EQ(got.result, c.result) << c.name;
    EXPECT_EQ(got.bytes, c.bytes) << c.name;
    if (c.result == TRANSFER_DONE) {
      // Quiet means the whole of the silence after the last byte.
      EXPECT_EQ(waits_after_last_bytes(line), silent_waits(50)) << c.name;
    }
  }
}

TEST_F(Transfers, AShortDumpIsKeptWhereTheCallerAsks) {
  // Four bytes of an expected 100, so the stall limit ends the dump as short.
  fake_line line({bytes("part")});
  EXPECT_EQ(dump(line, 100, "GAME.bad.gb").result, TRANSFER_SHORT);
  EXPECT_EQ(read("GAME.gb"), "the dump from before");
  // The part goes to the file named for it, and the old dump keeps its own name and bytes.
  EXPECT_EQ(read("GAME.bad.gb"), "part");
  EXPECT_EQ(files(), (std::vector<std::string>{"GAME.bad.gb", "GAME.gb"}));
}

TEST_F(Transfers, ACommandThatDoesNotGoOutLeavesTheOldFile) {
  fake_line line({bytes("rom")});
  // Four of the command's eight bytes go out, counting its line feed.
  line.sends_left = 4;
  EXPECT_EQ(dump(line).result, TRANSFER_PORT_WRITE);
  EXPECT_TRUE(line.waits.empty());
  EXPECT_EQ(read("GAME.gb"), "the dump from before");
  EXPECT_EQ(files(), std::vector<std::string>{"GAME.gb"});
}

TEST_F(Transfers, AFailedFileWriteStillDrainsTheLine) {
  // As a full disk does: writes fail once the file reaches the limit.
  rlimit saved;
  // The limit holds for the whole process, so the old one is saved here and put back before the
  // results are checked.
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ ends the process by default. With it ignored, the write fails with EFBIG instead,
  // which the test looks for.
  void (*was)(int) = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Lowering the soft limit alone leaves the hard one as it was, so the process may raise it again
  // afterwards.
  small.rlim_cur = 10000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::vector<line_step> script(20, bytes(std::string(4095, 'x')));
  fake_line line(script);
  transfer_outcome got = dump(line);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, was);
  EXPECT_EQ(got.result, TRANSFER_FILE_WRITE);
  EXPECT_EQ(got.error, EFBIG);
  // All 81900 bytes are counted though no more than 10000 fit the file. The line is read on to its
  // silence, so the rest of the dump cannot run into the next command's reply.
  EXPECT_EQ(got.bytes, 20 * 4095);
  EXPECT_EQ(line.steps_left(), 0u);
  EXPECT_EQ(waits_after_last_bytes(line), silent_waits(50));
  EXPECT_EQ(read("GAME.gb"), "the dump from before");
  EXPECT_EQ(files(), std::vector<std::string>{"GAME.gb"});
}

TEST_F(Transfers, ADumpIntoAFolderAsksTheReaderNothing) {
  // A folder in the file's place makes the dump fail before the command goes out; the empty log
  // shows that the line was not even flushed.
  ASSERT_EQ(mkdir(path("GAME.sav").c_str(), 0755), 0);
  fake_line line({bytes("save")});
  quiet_watch shown;
  transfer_outcome got = write_to_file(line, path("GAME.sav").c_str(), READER_READRAM,
                                       TRANSFER_SAVE, dump_size{-1, 0}, shown);
  rmdir(path("GAME.sav").c_str());
  EXPECT_EQ(got.result, TRANSFER_FILE_CREATE);
  EXPECT_TRUE(line.log.empty());
}

TEST_F(Transfers, ADumpIntoMemoryKeepsWhatFitsCountsAllAndWritesNoFile) {
  const struct {
    const char *name;
    std::vector<line_step> script;
    transfer_result result;
    long long bytes;
    std::string kept;
  } cases[] = {
      {"whole", {bytes("0123")}, TRANSFER_DONE, 4, "0123"},
      {"longer", {bytes("0123456")}, TRANSFER_DONE, 7, "0123"},
      {"past twice the size", {bytes("0123456789")}, TRANSFER_TOO_LONG, 10, "0123"},
      {"short after the stall limit", {bytes("01")}, TRANSFER_SHORT, 2, std::string("01\0\0", 4)},
      {"one byte short", {bytes("012")}, TRANSFER_SHORT, 3, std::string("012\0", 4)},
  };
  for (const auto &c : cases) {
    fake_line line(c.script);
    // Zeroed, so the places a short dump leaves unfilled compare as NULs.
    unsigned char buf[4] = {};
    quiet_watch shown;
    // The buffer's four bytes are the expected size, and the cap is twice that. Seven bytes are
    // therefore TRANSFER_DONE, and the overrun shows in the byte count alone, which a caller has
    // to compare with its size. Ten bytes are past the cap of 8 and too long.
    transfer_outcome got = read_back(line, READER_READRAM, buf, sizeof buf, 0, shown);
    EXPECT_EQ(got.result, c.result) << c.name;
    EXPECT_EQ(got.bytes, c.bytes) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 4), c.kept) << c.name;
    EXPECT_EQ(line.sent, "READRAM\n") << c.name;
  }
  EXPECT_TRUE(files().empty());
}

TEST_F(Transfers, ADumpThatNeverEndsStopsPastAnyCartridgesSize) {
  const std::string chunk(4095, 's');
  // The cap has to be passed, not merely neared. For 8192 it is 16384: four chunks make 16380 and
  // are kept, while the fifth makes 20475. Without a size it is 16 MiB: 4097 chunks make 16777215,
  // one byte below it, and the 4098th goes over.
  const struct {
    const char *name;
    long long expected;
    size_t chunks; // what the line offers
    transfer_result result;
    long long bytes;
  } cases[] = {
      {"twice the header's size", 8192, 10, TRANSFER_TOO_LONG, 5 * 4095},
      {"up to twice is kept", 8192, 4, TRANSFER_DONE, 4 * 4095},
      {"16 MiB without a size", -1, 4200, TRANSFER_TOO_LONG, 4098 * 4095},
  };
  for (const auto &c : cases) {
    fake_line line(std::vector<line_step>(c.chunks, bytes(chunk)));
    transfer_outcome got = dump(line, c.expected);
    EXPECT_EQ(got.result, c.result) << c.name;
    EXPECT_EQ(got.bytes, c.bytes) << c.name;
    if (c.result == TRANSFER_TOO_LONG) {
      EXPECT_EQ(read("GAME.gb"), "the dump from before") << c.name;
      EXPECT_EQ(files(), std::vector<std::string>{"GAME.gb"}) << c.name;
      // A dump that is too long ends at once, without draining what the line still offers.
      EXPECT_GT(line.steps_left(), 0u) << c.name;
    }
  }
  EXPECT_EQ(dump_cap(8192), 16384);
  EXPECT_EQ(dump_cap(-1), 16 * 1024 * 1024);
  // A size of 0 counts as no size, since twice 0 would stop a dump at its first byte.
  EXPECT_EQ(dump_cap(0), 16 * 1024 * 1024);
}

// A sends_left of -1 sets no limit on what the line takes. bytes counts the whole blocks that went
// out, filling zeros included, or the file's own length when it is too short.
struct restore_case {
  const char *name;
  std::string file;
  size_t size; // the save RAM's
  long long sends_left;
  transfer_result result;
  std::string sent; // after the command
  long long bytes;
};

TEST_F(Transfers, ARestoreSendsExactlyTheRamInWholeBlocksAtItsPace) {
  // The values 1 to 128 hold no zero, so filling shows up, and no two are alike, so a lost or
  // swapped byte does too.
  std::string two_blocks;
  for (int i = 0; i < 128; ++i)
    two_blocks += static_cast<char>(i + 1);
  // Blocks are 64 bytes, so a RAM of 70 takes two and 58 zeros follow. In the last row, 9 bytes
  // let the command out, 64 the first block and 10 part of the second, which makes 74 bytes sent
  // but 64 counted.
  const restore_case cases[] = {
      {"two whole blocks", two_blocks, 128, -1, TRANSFER_DONE, two_blocks, 128},
      {"a longer file sends the RAM's part", two_blocks + "clock", 64, -1, TRANSFER_DONE,
       two_blocks.substr(0, 64), 64},
      {"a RAM inside a block fills it up with zeros", two_blocks, 70, -1, TRANSFER_DONE,
       two_blocks.substr(0, 70) + std::string(58, '\0'), 128},
      {"a shorter file tells the reader nothing", two_blocks.substr(0, 100), 128, -1,
       TRANSFER_FILE_SHORT, "", 100},
      {"an empty file tells the reader nothing", "", 64, -1, TRANSFER_FILE_SHORT, "", 0},
      {"a block cut short stops the restore", two_blocks, 128, 9 + 64 + 10, TRANSFER_PORT_WRITE,
       two_blocks.substr(0, 74), 64},
  };
  for (const restore_case &c : cases) {
    write("GAME.sav", c.file);
    fake_line line;
    line.sends_left = c.sends_left;
    quiet_watch shown;
    transfer_outcome got =
        read_from_file(line, path("GAME.sav").c_str(), READER_WRITERAM, c.size, shown);
    EXPECT_EQ(got.result, c.result) << c.name;
    EXPECT_EQ(got.bytes, c.bytes) << c.name;
    // The file's length is checked before the command goes out, since a restore begun with too
    // little data would leave the cartridge's save mixed.
    if (c.result == TRANSFER_FILE_SHORT) {
      EXPECT_TRUE(line.log.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(line.sent, READER_WRITERAM + c.sent) << c.name;
    // 500 ms after the command, then 5 ms after every block that went out.
    std::vector<int> pauses = {RESTORE_START_PAUSE_MS};
    // A block cut short earns no pause: where 74 bytes went out, 64 / 64 gives one block pause
    // after the starting one.
    pauses.resize(1 + static_cast<size_t>(got.bytes / RESTORE_BLOCK), RESTORE_BLOCK_PAUSE_MS);
    EXPECT_EQ(line.pauses, pauses) << c.name;
    EXPECT_TRUE(line.waits.empty()) << c.name;
  }
}

TEST_F(Transfers, ASaveFileThatCannotBeOpenedTellsTheReaderNothing) {
  fake_line line;
  quiet_watch shown;
  transfer_outcome got = read_from_file(line, path("none.sav").c_str(), READER_WRITERAM, 64, shown);
  EXPECT_EQ(got.result, TRANSFER_FILE_OPEN);
  // The system's error comes back with the result, so a caller can say why the file did not open.
  EXPECT_EQ(got.error, ENOENT);
  EXPECT_TRUE(line.log.empty());
}

// A watch that asks the transfer to stop once it has seen stop_at bytes.
class stopping_watch : public transfer_watch {
public:
  explicit stopping_watch(long long stop_at) : stop_at_(stop_at) {}
  void step(long long total) override { total_ = total; }
  // At or past the mark, since totals grow by whole chunks or blocks.
  bool stop() override { return total_ >= stop_at_; }

private:
  long long stop_at_, total_ = 0;
};

TEST_F(Transfers, AStopBetweenChunksOrBlocksEndsTheTransfer) {
  // A dump stops before its next read, and leaves the old file.
  write("GAME.gb", "the dump from before");
  fake_line line({bytes(std::string(4095, 'x')), bytes(std::string(4095, 'y')), bytes("z")});
  // The first chunk meets the mark, so the second read is not begun and the line sees one wait in
  // all.
  stopping_watch dump_watch(4095);
  transfer_outcome got = write_to_file(line, path("GAME.gb").c_str(), READER_READROM, TRANSFER_ROM,
                                       dump_size{8191, 100}, dump_watch);
  EXPECT_EQ(got.result, TRANSFER_CANCELLED);
  EXPECT_EQ(got.bytes, 4095);
  EXPECT_EQ(line.waits.size(), 1u);
  EXPECT_EQ(read("GAME.gb"), "the dump from before");
  EXPECT_EQ(files(), std::vector<std::string>{"GAME.gb"});

  // A restore stops before its next block.
  fake_line restore_line;
  // 0x5A is the letter Z, so the expected bytes can be written as a string of it. Two of the four
  // blocks reach 128, and the other two stay unsent.
  std::vector<unsigned char> save(256, 0x5A);
  stopping_watch block_watch(128);
  got = write_save(restore_line, READER_WRITERAM, save.data(), save.size(), block_watch);
  EXPECT_EQ(got.result, TRANSFER_CANCELLED);
  EXPECT_EQ(got.bytes, 128);
  EXPECT_EQ(restore_line.sent, std::string(READER_WRITERAM) + std::string(128, 'Z'));
}

TEST(HeaderExchange, TheSizesTheHeaderGives) {
  // The ROM size is 32 KiB doubled once for each step of the code: 2 gives 128 KiB and 8 gives 8
  // MiB. -1 means unknown and 0 means none. A reply without its RAM line parses to a ram_code of 0
  // all the same, so the count of lines has to tell a missing code from none.
  const struct {
    std::string reply;
    long long rom, ram;
  } cases[] = {
      {"T\n3\n2\n3\n", 128 * 1024, 32 * 1024},
      {"T\n3\n8\n5\n", 8 * 1024 * 1024, 64 * 1024},
      {"T\n6\n1\n0\n", 64 * 1024, 512}, // MBC2 holds 512 half-bytes, whatever its code
      {"T\n0\n0\n0\n", 32 * 1024, 0},
      {"T\n27\n9\n7\n", -1, -1},      // codes the tables lack
      {"T\n27\n2\n", 128 * 1024, -1}, // a reply without its RAM line
      {"T\n", -1, -1},
  };
  for (const auto &c : cases) {
    std::string buffer = c.reply;
    header_info header = parse_header_reply(&buffer[0]);
    EXPECT_EQ(header_dump_bytes(header, TRANSFER_ROM), c.rom) << c.reply;
    EXPECT_EQ(header_dump_bytes(header, TRANSFER_SAVE), c.ram) << c.reply;
    // A restore fills the RAM that a save dump reads, so both go by the same size.
    EXPECT_EQ(header_dump_bytes(header, TRANSFER_RESTORE), c.ram) << c.reply;
  }
}

TEST(HeaderExchange, TheTitleByTheCartridgesRule) {
  // A byte of 0x80 or 0xC0 is dropped when it is the 16th, the cartridge's colour flag. The same
  // 0x80 as the sixth byte of SHORT becomes a question mark, as do other bytes outside printable
  // ASCII. The last title is cut from 35 characters to 30.
  const struct {
    std::string reply;
    const char *title;
  } cases[] = {
      {"POKEMON_GLDAAUE\x80\n", "POKEMON_GLDAAUE"},
      {"POKEMON_GLDAAUE\xC0\n", "POKEMON_GLDAAUE"},
      {"ABCDEFGHIJKLMNO\x81\n", "ABCDEFGHIJKLMNO?"},
      {"SHORT\x80\n", "SHORT?"},
      {"\xe9t\xe9 >\n", "?t? >"},
      {"A\x01<B>|\"C\"\n", "A?<B>|\"C\""},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678\n", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"},
  };
  for (const auto &c : cases) {
    std::string buffer = c.reply;
    header_info header = parse_header_reply(&buffer[0]);
    EXPECT_STREQ(header.title, c.title) << c.reply;
    // The parser has cut buffer at the end of its first line, so this checks that title_line keeps
    // the raw bytes, flag included, where title does not.
    EXPECT_STREQ(header.title_line.c_str(), buffer.c_str()) << c.reply;
  }
}

} // namespace
