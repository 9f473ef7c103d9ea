// SPDX-License-Identifier: MIT
// The text protocol behind the reader's interface: the wait at the open,
// the rest of a read that went wrong waited out before the next command,
// and the header asked for again after a drain.
#include "answering_line.h"
#include "job_reader.h"
#include "text_reader.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

const char REPLY[] = "TEXT\r\n1\r\n1\r\n2\r\n";

// What a reader told its watch of its drains.
class drain_log : public transfer_watch {
public:
  std::vector<drain_progress> told;
  void draining(const drain_progress &progress) override { told.push_back(progress); }
};

std::vector<unsigned char> image_of(size_t size) {
  std::vector<unsigned char> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  return bytes;
}

const opened_port PORT = {-1, 57600, "scripted"};

// A line whose device, once its queue and its answers are sent, streams on
// for ever: a byte every 20 ms.
class streaming_line : public answering_line {
public:
  int wait(unsigned char *buf, int size, int wait_ms) override {
    int n = answering_line::wait(buf, size, 0);
    if (n != 0) return n;
    // The next byte is never further off than any wait.
    (void)wait_ms;
    pause(20);
    queue("s");
    return answering_line::wait(buf, size, 0);
  }
};

// A watch that asks to stop once a drain has told it of bytes dropped.
class stops_when_draining : public transfer_watch {
public:
  bool told = false;
  void draining(const drain_progress &) override { told = true; }
  bool stop() override { return told; }
};

} // namespace

TEST(TextReader, SettlesAtOnceOnAQuietLine) {
  answering_line line;
  line.answers["HEADER"] = {sends(REPLY)};
  text_reader reader(line, PORT, true);
  drain_log watch;
  transfer_outcome settled = reader.settle(watch);
  EXPECT_EQ(settled.result, TRANSFER_DONE);
  EXPECT_EQ(settled.bytes, 0);
  // The two seconds after the open, and not a moment more.
  EXPECT_EQ(line.now_ms(), 2000);
  EXPECT_TRUE(watch.told.empty());
  header_read r = reader.read_header(watch);
  EXPECT_EQ(r.drained, 0);
  EXPECT_STREQ(r.header.title, "TEXT");
}

TEST(TextReader, WaitsOutAStoppedReadAtTheOpen) {
  answering_line line;
  line.queue(std::string(10000, 'r'));
  line.answers["HEADER"] = {sends(REPLY)};
  text_reader reader(line, PORT, true);
  drain_log watch;
  transfer_outcome settled = reader.settle(watch);
  EXPECT_EQ(settled.result, TRANSFER_DONE);
  EXPECT_EQ(settled.bytes, 10000);
  // Quiet for the silence that ends a dump, after the two seconds.
  EXPECT_EQ(line.now_ms(), 2000 + READER_SILENCE_MS);
  ASSERT_GE(watch.told.size(), 2u);
  const drain_progress &first = watch.told.front();
  EXPECT_EQ(first.left, -1);
  EXPECT_EQ(first.seconds_left, -1);
  // The largest cartridge at 57600 baud, and the stall limit.
  EXPECT_EQ(first.most_bytes, 8 << 20);
  EXPECT_EQ(first.most_seconds, (8LL << 20) * 10 / 57600 + 10);
  EXPECT_TRUE(watch.told.back().ended);
  EXPECT_EQ(watch.told.back().bytes, 10000);
  EXPECT_EQ(drain_words(first), "the reader is still sending a stopped read, whose size is not "
                                "known here: waiting for its end, at most 25 min");
  header_read r = reader.read_header(watch);
  EXPECT_EQ(r.drained, 10000);
  EXPECT_STREQ(r.header.title, "TEXT");
  EXPECT_EQ(line.commands, std::vector<std::string>{"HEADER"});
}

TEST(TextReader, AsksForTheHeaderAgainOnceAfterADrain) {
  struct row {
    const char *name;
    std::string queued;                 // what is still coming at the open
    std::vector<reader_answer> replies; // the answers to HEADER
    std::vector<std::string> asked;
    int lines;
  } rows[] = {
      {"garbled after a drain",
       std::string(3000, 'r'),
       {sends("\xE7\xE7\r\n"), sends(REPLY)},
       {"HEADER", "HEADER"},
       4},
      {"garbled twice",
       std::string(3000, 'r'),
       {sends("\xE7\r\n"), sends("\xE7\r\n")},
       {"HEADER", "HEADER"},
       1},
      {"garbled without a drain", "", {sends("\xE7\xE7\r\n"), sends(REPLY)}, {"HEADER"}, 1},
      {"a blank slot after a drain",
       std::string(3000, 'r'),
       {sends("\xFF\xFF\xFF\r\n0\r\n0\r\n0\r\n")},
       {"HEADER"},
       4},
  };
  for (const row &c : rows) {
    answering_line line;
    line.queue(c.queued);
    line.answers["HEADER"] = c.replies;
    text_reader reader(line, PORT, true);
    quiet_watch watch;
    ASSERT_EQ(reader.settle(watch).result, TRANSFER_DONE) << c.name;
    header_read r = reader.read_header(watch);
    EXPECT_EQ(line.commands, c.asked) << c.name;
    EXPECT_EQ(r.header.lines, c.lines) << c.name;
    EXPECT_EQ(r.drained, static_cast<long long>(c.queued.size())) << c.name;
  }
}

TEST(TextReader, WaitsOutTheRestOfAShortDumpBeforeTheNextCommand) {
  answering_line line;
  std::vector<unsigned char> rom = image_of(65536);
  line.answers["READROM"] = {pauses_after(rom, 30000, 11000), sends(rom)};
  text_reader reader(line, PORT, true);
  drain_log watch;
  std::vector<unsigned char> got;
  EXPECT_EQ(reader.dump(TRANSFER_ROM, 65536, got, watch).result, TRANSFER_SHORT);
  EXPECT_TRUE(watch.told.empty());
  transfer_outcome again = reader.dump(TRANSFER_ROM, 65536, got, watch);
  EXPECT_EQ(again.result, TRANSFER_DONE);
  EXPECT_EQ(got, rom);
  ASSERT_FALSE(watch.told.empty());
  // What the header said remains: 35536 bytes, about 7 s at 57600 baud.
  EXPECT_EQ(drain_words(drain_progress{0, 35536, 7, 131072, 32, false}),
            "the reader is still sending a stopped read: 35 KiB, about 7 s");
  // As told after the first chunk: 31441 bytes left, 5.46 s at 57600 baud.
  EXPECT_EQ(drain_words(watch.told.front()),
            "the reader is still sending a stopped read: 31 KiB, about 6 s");
  EXPECT_EQ(watch.told.front().left, 35536 - watch.told.front().bytes);
  EXPECT_TRUE(watch.told.back().ended);
  EXPECT_EQ(watch.told.back().bytes, 35536);
  EXPECT_EQ(line.commands, (std::vector<std::string>{"READROM", "READROM"}));
}

TEST(TextReader, ADrainAfterADumpThatBroughtTooMuchIsBounded) {
  // A device that goes on sending after a dump that brought too much is
  // given the stall limit to stop, and then nothing more is waited for.
  const struct {
    const char *name;
    bool streams;
    transfer_result drained;
  } rows[] = {
      {"it stops", false, TRANSFER_DONE},
      {"it streams on", true, TRANSFER_NOT_QUIET},
  };
  for (const auto &c : rows) {
    answering_line stops;
    streaming_line streams;
    answering_line &line = c.streams ? streams : stops;
    line.answers["READRAM"] = {sends(std::string(40000, 's'))};
    text_reader reader(line, PORT, true);
    quiet_watch watch;
    std::vector<unsigned char> got;
    EXPECT_EQ(reader.dump(TRANSFER_SAVE, 8192, got, watch).result, TRANSFER_TOO_LONG) << c.name;
    long long before = line.now_ms();
    EXPECT_EQ(reader.drain(watch).result, c.drained) << c.name;
    EXPECT_LE(line.now_ms() - before, READER_STALL_MS + READER_POLL_WAIT_MS) << c.name;
    // Waited for once: what follows is not held up again.
    long long after = line.now_ms();
    EXPECT_EQ(reader.drain(watch).bytes, 0) << c.name;
    EXPECT_EQ(line.now_ms(), after) << c.name;
  }
}

TEST(TextReader, AStopEndsTheWaitForAStoppedRead) {
  // Stop (the page's button, Ctrl-C) is heeded while the rest of an
  // earlier read is waited out, which may take many minutes.
  streaming_line line;
  line.queue(std::string(10000, 'r'));
  text_reader reader(line, PORT, true);
  stops_when_draining watch;
  transfer_outcome settled = reader.settle(watch);
  EXPECT_EQ(settled.result, TRANSFER_CANCELLED);
  EXPECT_LE(line.now_ms(), 2000 + 1000);
  EXPECT_TRUE(line.commands.empty());
}

TEST(TextReader, TheWaitForTheEndOfAStoppedReadIsAlwaysTold) {
  // The rest of a stopped read that all came in the pause after the open is
  // dropped at once, and the wait for the quiet after it is told all the
  // same, as it begins and as it ends.
  answering_line line;
  line.queue(std::string(3000, 'r'));
  text_reader reader(line, PORT, true);
  drain_log watch;
  transfer_outcome settled = reader.settle(watch);
  EXPECT_EQ(settled.result, TRANSFER_DONE);
  EXPECT_EQ(settled.bytes, 3000);
  ASSERT_EQ(watch.told.size(), 2u);
  EXPECT_FALSE(watch.told.front().ended);
  EXPECT_EQ(watch.told.front().bytes, 3000);
  EXPECT_EQ(watch.told.front().left, -1);
  EXPECT_EQ(watch.told.front().most_bytes, 8 << 20);
  EXPECT_TRUE(watch.told.back().ended);
  EXPECT_EQ(watch.told.back().bytes, 3000);
}

TEST(TextReader, AGarbledHeaderAfterADrainBlamesNoCartridge) {
  // What came after the rest of an earlier read may be more of it: the job
  // says so, and advises reseating only where nothing was drained.
  const struct {
    const char *name;
    std::string queued;
    std::vector<reader_answer> replies;
    std::string said;
  } rows[] = {
      {"garbled after a drain",
       std::string(3000, 'r'),
       {sends("\xE7\r\n"), sends("\xE7\r\n")},
       "the header makes no sense (the reader's reply has 1 of its four lines) after the rest of "
       "an earlier read came from scripted: wait until the reader is quiet and try again"},
      {"garbled on a quiet line",
       "",
       {sends("\xE7\r\n")},
       "the header makes no sense (the reader's reply has 1 of its four lines): reseat the "
       "cartridge and try again"},
      {"a blank slot after a drain",
       std::string(3000, 'r'),
       {sends("\xFF\xFF\xFF\r\n0\r\n0\r\n0\r\n")},
       "the header is blank: is a cartridge in the slot? Reseat it and try again"},
  };
  for (const auto &c : rows) {
    answering_line line;
    line.queue(c.queued);
    line.answers["HEADER"] = c.replies;
    text_reader reader(line, PORT, true);
    quiet_watch watch;
    ASSERT_EQ(reader.settle(watch).result, TRANSFER_DONE) << c.name;
    job_events quiet;
    std::atomic<bool> never(false);
    job_context context{quiet, never, {}};
    job_reader opened;
    EXPECT_EQ(open_reader(opened, reader_choice{port_choice{"", 0}, &reader}, context), EXIT_FAILED)
        << c.name;
    EXPECT_EQ(context.said, std::vector<std::string>{c.said}) << c.name;
  }
}
