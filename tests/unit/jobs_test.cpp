// SPDX-License-Identifier: MIT
// The jobs on a scripted reader: the result values field by field, the
// events they tell, and the cancel flag, where a run against the virtual
// reader could only see the printed words.
#include "backup_job.h"
#include "cartridge_header.h"
#include "digest.h"
#include "dump_jobs.h"
#include "fake_reader.h"
#include "restore_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

typedef std::vector<unsigned char> image;

// cartridge() writes the same title and codes into its ROM, and the tests size their ROMs at 65536
// and their saves at 8192 bytes to match, so a change here means changing those too.
const char HEADER_REPLY[] = "JOBS\r\n3\r\n1\r\n2\r\n"; // MBC1+RAM+BATTERY, 64 KiB, 8 KiB

// Repeatable bytes from a seed: the same size and seed give the same image on each run, and
// different seeds keep the old save, the new save and the ROM apart, so a job that mixes them up
// fails the comparison.
image pattern(size_t size, unsigned seed) {
  image data(size);
  unsigned x = seed;
  for (unsigned char &b : data) {
    // Unsigned arithmetic wraps, so the overflow is well defined. With a 32-bit unsigned and seed
    // 7, the first round gives 7 * 1103515245 + 12345 = 7724619060, which wraps to 3429651764, and
    // its top byte makes the first byte 0xCC.
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat quickly: with an odd
    // factor and an odd addend, the lowest bit merely alternates.
    b = static_cast<unsigned char>(x >> 24);
  }
  return data;
}

// The ROM that HEADER_REPLY describes. The header is written over the finished pattern; tests that
// want a worn read copy the result and flip one bit, so the copy differs from this image in
// exactly one byte.
image cartridge() {
  image rom = pattern(65536, 7);
  cartridge_write_header(rom.data(), rom.size(), "JOBS", 3, 1, 2);
  return rom;
}

// What a job told its events, in order.
class recorder : public job_events {
public:
  // Compared whole and in order, so an event told twice, left out or moved fails the test.
  std::vector<std::string> told;
  std::atomic<bool> *cancel_after_read = nullptr; // raised once a read has ended
  std::atomic<bool> *cancel = nullptr;            // raised once cancel_in_write bytes went out
  long long cancel_in_write = -1;
  // The step of the transfer begun last. transfer_step gets a running total and nothing else, so
  // this is how it tells a restore's write from its backup and its read-back.
  std::string step;

  void said(const std::string &line) override { told.push_back("said " + line); }
  // The remedy a line ends with, as the values the job gave.
  std::string remedy(const job_remedy &r) override {
    // Indexed by the kind's value, so the strings must stand in the enum's order, and a new kind
    // needs its string here or the lookup runs past the end.
    static const char *const kinds[] = {"replace",     "keep DAT", "kept DAT", "list DATs",
                                        "write first", "put back", "dump save"};
    // Fields that are empty or zero are left out: a remedy with a kind alone gives " {dump save}",
    // one with a file and a port gives " {put back FILE on scripted at 57600}". The braces set the
    // remedy apart from the job's own words in the expected lines.
    return " {" + std::string(kinds[r.kind]) + (r.file.empty() ? "" : " " + r.file) +
           (r.bytes > 0 ? " " + std::to_string(r.bytes) : "") +
           (r.port.empty() ? "" : " on " + r.port + " at " + std::to_string(r.baud)) + "}";
  }
  void transfer_step(long long total) override {
    // Totals arrive in steps, so the check is for at or past the mark, not equal to it. The step
    // check keeps the bytes of a backup read from raising the flag before the write has begun.
    if (cancel != nullptr && step == "write" && total >= cancel_in_write) cancel->store(true);
  }
  void transfer_began(const transfer_start &start) override {
    step = start.step;
    // A kind other than TRANSFER_ROM is written as save, so a restore's three transfers differ by
    // the step word alone, as in "began save 0 of 8192 write".
    told.push_back("began " + std::string(start.kind == TRANSFER_ROM ? "ROM" : "save") + " " +
                   std::to_string(start.pass) + " of " + std::to_string(start.expected) +
                   (start.step.empty() ? "" : " " + start.step));
  }
  void transfer_ended(const transfer_outcome &outcome) override {
    // The result is told as its number: 0 is TRANSFER_DONE, so a whole ROM read gives "ended 0
    // 65536".
    told.push_back("ended " + std::to_string(outcome.result) + " " + std::to_string(outcome.bytes));
    // Raised by whichever transfer ends first, so the tests that use it have a read as their first
    // transfer. The flag then stays up for the rest of the job.
    if (cancel_after_read != nullptr) cancel_after_read->store(true);
  }
  void part_kept(transfer_kind kind, const std::vector<std::string> &files) override {
    std::string list;
    for (const std::string &file : files)
      list += " " + std::filesystem::path(file).filename().string();
    // File names are told without their folder, since the scratch folder's path holds the process
    // id and changes from run to run.
    told.push_back(std::string("kept ") + (kind == TRANSFER_ROM ? "ROM" : "save") + list);
  }
};

// Each test gets a fresh fixture from the test framework: its own folder, a scripted reader with
// answers queued by command word, an empty event log and a lowered cancel flag. A test fills
// reader.answers, runs one job on context, then checks the outcome, the folder's files and the
// commands in reader.asked.
class Jobs : public testing::Test {
protected:
  void SetUp() override {
    // The process id and the test's name keep runs that go on at the same time out of each other's
    // files.
    folder = std::filesystem::temp_directory_path() /
             ("tollenbrix-jobs-" + std::to_string(getpid()) + "-" +
              testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers of an earlier run under the same process id would show up in files(), whose whole
    // listing the tests compare.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The default reply; a test about another cartridge replaces it before it runs its job.
    reader.answers["header"] = {sends(HEADER_REPLY)};
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  backup_request backup(int passes) {
    backup_request request = {};
    request.reader = reader_choice{port_choice{"scripted", 57600}, &reader};
    request.folder = folder.string();
    // With no database, agreeing reads have to settle a part. Tests with a DAT overwrite this
    // choice.
    request.dats.none = true;
    // The most reads a part may take; the reads stop sooner once two agree or the database has
    // one.
    request.passes = passes;
    return request;
  }

  // A restore of mine, written as mine.sav in the folder, confirmed already.
  restore_request restore_of(const image &mine) {
    std::string path = (folder / "mine.sav").string();
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before a job opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(mine.data()),
               static_cast<std::streamsize>(mine.size()));
    restore_request request = {};
    request.reader = reader_choice{port_choice{"scripted", 57600}, &reader};
    request.file = path;
    // Left false, the job stops after the header and writes nothing, as
    // ARestoreNotConfirmedWritesNothing shows.
    request.confirmed = true;
    return request;
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    // Folders directly inside are listed as well, but not what they hold.
    for (const auto &entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted by byte value. Capitals come first,
    // which puts "Jobs (World).gb" before "gb.dat" in the expected lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  // A file that is not there gives an empty image, so a comparison with the expected bytes fails
  // instead of the test ending in an exception.
  image file(const std::string &name) const {
    std::ifstream in(folder / name, std::ios::binary);
    return image(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::filesystem::path folder;
  fake_reader reader;
  recorder events;
  std::atomic<bool> cancel{false};
  // Refers to the flag and the events above, so what a test sets on either one after construction
  // still reaches the job.
  job_context context{events, cancel, {}};
};

// Three reads are needed: the first two differ, and the third matches the second. Indexes count
// from zero while the words count from one, so chosen 2 and agrees_with 1 are told as reads 2 and
// 3.
TEST_F(Jobs, ABackupWhoseFirstRomReadDiffersInOneByte) {
  image rom = cartridge();
  image worn = rom;
  // Offset 0x4010 lies in the second 16 KiB bank: 0x4010 / 0x4000 is bank 1 with 0x10 left over,
  // and switched banks are seen from address 0x4000, hence "bank 1, 0x4010" in the words below.
  worn[0x4010] ^= 0x04;
  image save = pattern(8192, 3);
  // One answer goes out per command, in this order.
  reader.answers["rom"] = {sends(worn), sends(rom), sends(rom)};
  reader.answers["save"] = {sends(save), sends(save)};
  backup_outcome out = run_backup(backup(3), context);

  EXPECT_EQ(out.status, EXIT_DONE);
  EXPECT_EQ(out.said, std::vector<std::string>{});
  EXPECT_TRUE(out.found.header_read);
  EXPECT_STREQ(out.found.header.title, "JOBS");
  EXPECT_EQ(out.ram, 8192);
  ASSERT_EQ(out.parts.size(), 2u);
  const backup_part &r = out.parts[0];
  // Without a database, a read whose checksums hold proves nothing alone.
  EXPECT_EQ(r.reads.fate, PART_AGREED);
  EXPECT_EQ(r.reads.reads.size(), 3u);
  EXPECT_EQ(r.reads.results,
            (std::vector<transfer_result>{TRANSFER_DONE, TRANSFER_DONE, TRANSFER_DONE}));
  // No database vouched for a read, so agreement alone decided.
  EXPECT_FALSE(r.reads.good_read);
  EXPECT_EQ(r.reads.chosen, 2);
  EXPECT_EQ(r.reads.agrees_with, 1);
  EXPECT_EQ(r.reads_words, "2 of 3 reads agree (reads 2 and 3); they differ at 0x04010 (bank 1, "
                           "0x4010)");
  EXPECT_EQ(r.check.verdict, VERDICT_GOOD);
  EXPECT_EQ(r.problem, "");
  const backup_part &s = out.parts[1];
  EXPECT_EQ(s.reads.fate, PART_AGREED);
  EXPECT_EQ(s.reads.agrees_with, 0);
  EXPECT_EQ(s.reads_words, "2 of 2 reads agree (reads 1 and 2)");
  EXPECT_EQ(files(), (std::vector<std::string>{"JOBS.gb", "JOBS.sav", "JOBS.txt"}));
  EXPECT_EQ(file("JOBS.gb"), rom);
  EXPECT_EQ(file("JOBS.sav"), save);
  EXPECT_TRUE(out.reported);
  EXPECT_NE(out.report_text.find("\nROM reads: 3 made; 2 of 3 reads agree (reads 2 and 3); they "
                                 "differ at 0x04010 (bank 1, 0x4010)\n"),
            std::string::npos)
      << out.report_text;
  // The save's reads start after the ROM's have settled, and the header is asked once.
  EXPECT_EQ(reader.asked,
            (std::vector<std::string>{"header", "rom", "rom", "rom", "save", "save"}));
  // A wrong byte is no transfer error, so the worn first read ends with 0 like the others. The
  // kept events come last, after the reads of both parts.
  EXPECT_EQ(events.told,
            (std::vector<std::string>{
                "began ROM 1 of 65536", "ended 0 65536", "began ROM 2 of 65536", "ended 0 65536",
                "began ROM 3 of 65536", "ended 0 65536", "began save 1 of 8192", "ended 0 8192",
                "began save 2 of 8192", "ended 0 8192", "kept ROM JOBS.gb", "kept save JOBS.sav"}));
}

// The ROM's result must survive the save's failure: its file is written and its verdict reported,
// while the job as a whole still ends as failed.
TEST_F(Jobs, ABackupWhoseSaveReadFailsHalfway) {
  image rom = cartridge();
  image save = pattern(8192, 4);
  reader.answers["rom"] = {sends(rom), sends(rom)};
  // Half the save comes, then the line goes. One answer is enough, because the failed read is not
  // tried again.
  reader.answers["save"] = {hangs_up_after(image(save.begin(), save.begin() + 4096))};
  backup_outcome out = run_backup(backup(3), context);

  // The same words must appear in the outcome, in the save's part and in the report.
  const std::string gone = "cannot read from scripted: the device is gone or in error";
  EXPECT_EQ(out.status, EXIT_FAILED);
  EXPECT_EQ(out.said, std::vector<std::string>{gone});
  ASSERT_EQ(out.parts.size(), 2u);
  EXPECT_EQ(out.parts[0].reads.reads.size(), 2u);
  EXPECT_EQ(out.parts[0].kept.files, std::vector<std::string>{(folder / "JOBS.gb").string()});
  // The save's failure is the save's, in its part and in the report.
  const backup_part &s = out.parts[1];
  EXPECT_EQ(s.reads.fate, PART_FAILED);
  EXPECT_EQ(s.reads.failure.result, TRANSFER_PORT_READ);
  EXPECT_EQ(s.reads.failure_said, gone);
  EXPECT_EQ(s.status, EXIT_FAILED);
  // The 4096 bytes that did come are not written as a save, and the report counts the failed read
  // as none made.
  EXPECT_EQ(files(), (std::vector<std::string>{"JOBS.gb", "JOBS.txt"}));
  EXPECT_EQ(file("JOBS.gb"), rom);
  EXPECT_NE(out.report_text.find("\nSave file: none written\nSave reads: 0 made; none\nSave "
                                 "failure: " +
                                 gone + "\n"),
            std::string::npos)
      << out.report_text;
  EXPECT_NE(out.report_text.find("\nROM verdict: good\n"), std::string::npos) << out.report_text;
}

TEST_F(Jobs, ABackupWhoseReaderHangsUpDuringTheFirstRead) {
  image rom = cartridge();
  // 20000 of 65536 bytes, so no read is whole and there is nothing to keep: neither a ROM file nor
  // a report.
  reader.answers["rom"] = {hangs_up_after(image(rom.begin(), rom.begin() + 20000))};
  backup_outcome out = run_backup(backup(3), context);

  EXPECT_EQ(out.status, EXIT_FAILED);
  EXPECT_EQ(out.said,
            std::vector<std::string>{"cannot read from scripted: the device is gone or in error"});
  // The save is not asked of a line that is gone, and says why.
  ASSERT_EQ(out.parts.size(), 2u);
  EXPECT_EQ(out.parts[0].reads.fate, PART_FAILED);
  EXPECT_EQ(out.parts[1].reads.fate, PART_NOT_READ);
  EXPECT_EQ(out.parts[1].reads.failure_said,
            "not read: the line to the reader failed in the ROM's reads");
  EXPECT_FALSE(out.reported);
  EXPECT_EQ(files(), std::vector<std::string>{});
  EXPECT_EQ(reader.asked, (std::vector<std::string>{"header", "rom"}));
}

// The database settles the ROM at its second read, where agreement alone would have needed a
// third. The save still takes two agreeing reads.
TEST_F(Jobs, ABackupTheDatabaseConfirmsOnItsSecondRead) {
  image rom = cartridge();
  image worn = rom;
  worn[0x4010] ^= 0x04;
  image save = pattern(8192, 9);
  // The DAT entry is built from checksums of the right image, so the worn first read does not
  // match it.
  verify_result good = verify_image("x", rom.data(), rom.size(), VERIFY_AS_ROM, nullptr);
  std::string dat = job_text("<datafile><game name=\"Jobs (World)\"><rom name=\"Jobs (World).gb\" "
                             "size=\"65536\" crc=\"%08x\" sha1=\"%s\" status=\"verified\"/>"
                             "</game></datafile>\n",
                             static_cast<unsigned>(good.crc32), good.sha1);
  std::string dat_path = (folder / "gb.dat").string();
  std::ofstream(dat_path) << dat;
  reader.answers["rom"] = {sends(worn), sends(rom)};
  reader.answers["save"] = {sends(save), sends(save)};
  backup_request request = backup(3);
  // Replaces the choice of no database that backup() makes.
  request.dats = dat_choice{{dat_path}, false};
  backup_outcome out = run_backup(request, context);

  EXPECT_EQ(out.status, EXIT_DONE);
  const backup_part &r = out.parts[0];
  EXPECT_TRUE(r.reads.good_read);
  EXPECT_EQ(r.reads.reads.size(), 2u);
  EXPECT_EQ(r.reads_words, "2 reads: the database has read 2; they differ at 0x04010 (bank 1, "
                           "0x4010)");
  // The DAT's game name replaces the header's title in all three names the job gives. gb.dat is
  // the test's own file.
  EXPECT_EQ(files(), (std::vector<std::string>{"Jobs (World).gb", "Jobs (World).sav",
                                               "Jobs (World).txt", "gb.dat"}));
  EXPECT_EQ(file("Jobs (World).gb"), rom);
}

TEST_F(Jobs, ABackupWhoseNamesDoNotFitItsFolderWritesNothingElsewhere) {
  // The folder takes the short names checked before the read; the DAT's
  // name the read gives does not fit, and no file goes anywhere else.
  image rom = cartridge();
  verify_result good = verify_image("x", rom.data(), rom.size(), VERIFY_AS_ROM, nullptr);
  // Longer than the room the loop below leaves, yet within the usual limit of 255 bytes for one
  // name, so it is the path's length that is put to the test.
  const std::string game(200, 'n');
  std::string dat =
      job_text("<datafile><game name=\"%s\"><rom name=\"%s.gb\" size=\"65536\" "
               "crc=\"%08x\" sha1=\"%s\"/></game></datafile>\n",
               game.c_str(), game.c_str(), static_cast<unsigned>(good.crc32), good.sha1);
  std::string dat_path = (folder / "gb.dat").string();
  std::ofstream(dat_path) << dat;
  std::filesystem::path deep = folder;
  // Grows the path one folder of at most 200 characters at a time until it is PATH_SIZE - 100
  // characters long or one more, as the separator is not counted in the min. That leaves about 100
  // characters: room for "JOBS.gb", none for a game name of 200.
  while (deep.string().size() < PATH_SIZE - 100)
    deep /= std::string(std::min<size_t>(200, PATH_SIZE - 100 - deep.string().size()), 'd');
  std::filesystem::create_directories(deep);
  // The database has this read, so one is enough.
  reader.answers["rom"] = {sends(rom)};
  backup_request request = backup(3);
  request.folder = deep.string();
  request.dats = dat_choice{{dat_path}, false};
  backup_outcome out = run_backup(request, context);

  EXPECT_EQ(out.status, EXIT_USAGE);
  EXPECT_EQ(out.said,
            std::vector<std::string>{
                deep.string() + ": the folder's name is too long for the backup's file names"});
  EXPECT_TRUE(std::filesystem::is_empty(deep));
  // The first folder of the deep path and the DAT are all there is: no file with a cut-off name or
  // path has landed here.
  EXPECT_EQ(files(), (std::vector<std::string>{std::string(200, 'd'), "gb.dat"}));
}

TEST_F(Jobs, AReadThatStopsShortIsDrainedBeforeTheNext) {
  // The reader pauses past the stall limit in every read, then sends the
  // rest: the rest is dropped before the next read asks, so each read is
  // the cartridge's first bytes, and they agree as a short dump.
  image rom = cartridge();
  image save = pattern(8192, 10);
  // 30000 of the 65536 bytes come before the pause and 35536 after it. Without a drain, those late
  // bytes would be taken for the start of the second read.
  reader.answers["rom"] = {pauses_after(rom, 30000, 11000), pauses_after(rom, 30000, 11000)};
  reader.answers["save"] = {sends(save), sends(save)};
  backup_outcome out = run_backup(backup(3), context);

  // Two short reads that agree still make a bad dump, so the job fails although the save is good.
  EXPECT_EQ(out.status, EXIT_FAILED);
  const backup_part &r = out.parts[0];
  EXPECT_EQ(r.reads.results, (std::vector<transfer_result>{TRANSFER_SHORT, TRANSFER_SHORT}));
  EXPECT_EQ(r.reads.reads[1], image(rom.begin(), rom.begin() + 30000));
  EXPECT_TRUE(r.kept.bad);
  // A stalled read leaves a line that still works, so the save is read, unlike after a hang-up.
  EXPECT_EQ(out.parts[1].reads.fate, PART_AGREED);
  EXPECT_EQ(file("JOBS.sav"), save);
  EXPECT_EQ(files(), (std::vector<std::string>{"JOBS.bad.gb", "JOBS.sav", "JOBS.txt"}));
}

TEST_F(Jobs, ABackupWhoseReaderHangsUpBetweenReads) {
  image rom = cartridge();
  image worn = rom;
  worn[0x100] ^= 0x01;
  // The second read ends in a port error before its first byte, so the one read on hand has
  // nothing to confirm it.
  reader.answers["rom"] = {sends(worn), hangs_up_after("")};
  backup_outcome out = run_backup(backup(3), context);

  EXPECT_EQ(out.status, EXIT_FAILED);
  ASSERT_FALSE(out.parts.empty());
  const part_reads &r = out.parts[0].reads;
  EXPECT_EQ(r.failure.result, TRANSFER_PORT_READ);
  ASSERT_EQ(r.reads.size(), 1u);
  EXPECT_EQ(r.reads[0], worn);
  // What the cartridge gave is kept, whatever came after.
  EXPECT_EQ(file("JOBS.read1.gb"), worn);
  // No third read is tried on a line that is gone, and the save is not asked for.
  EXPECT_EQ(reader.asked, (std::vector<std::string>{"header", "rom", "rom"}));
}

TEST_F(Jobs, ACancelStopsTheReadsBeforeTheNext) {
  image rom = cartridge();
  image worn = rom;
  worn[0x4000] ^= 0x01;
  reader.answers["rom"] = {sends(worn), sends(rom)};
  // The flag goes up as the first read ends. That read is whole, so it is counted and kept. The
  // cancel is noticed before the second command goes out, which leaves the second scripted answer
  // unused.
  events.cancel_after_read = &cancel;
  backup_outcome out = run_backup(backup(3), context);

  EXPECT_EQ(out.status, EXIT_FAILED);
  ASSERT_FALSE(out.parts.empty());
  EXPECT_EQ(out.parts[0].reads.failure.result, TRANSFER_CANCELLED);
  EXPECT_EQ(out.parts[0].reads.reads.size(), 1u);
  EXPECT_EQ(reader.asked, (std::vector<std::string>{"header", "rom"}));
  EXPECT_EQ(file("JOBS.read1.gb"), worn);
}

TEST_F(Jobs, ADumpOfTheSaveUntilTwoReadsAgree) {
  image save = pattern(8192, 5);
  image worn = save;
  worn[0x100] ^= 0x80;
  reader.answers["save"] = {sends(worn), sends(save), sends(save)};
  dump_request request = {};
  request.reader = reader_choice{port_choice{"scripted", 57600}, &reader};
  request.output = (folder / "game.sav").string();
  request.passes = 3;
  dump_outcome out = run_dump(request, context);

  EXPECT_EQ(out.status, EXIT_DONE);
  EXPECT_TRUE(out.read);
  EXPECT_EQ(out.part.reads.size(), 3u);
  EXPECT_EQ(out.part.chosen, 2);
  EXPECT_EQ(out.part.agrees_with, 1);
  // A save's difference is given by its offset alone, without a bank: 0x0100 is the byte flipped
  // above.
  EXPECT_EQ(out.reads, "2 of 3 reads agree (reads 2 and 3); they differ at 0x0100");
  EXPECT_EQ(out.check.kind, VERIFY_SAVE);
  EXPECT_EQ(out.check.name, request.output);
  EXPECT_EQ(out.problem, "");
  EXPECT_EQ(file("game.sav"), save);
}

TEST_F(Jobs, ARestoreBacksUpWritesAndReadsBack) {
  image old = pattern(8192, 6);
  image mine = pattern(8192, 7);
  std::string path = (folder / "mine.sav").string();
  {
    // Closed at the end of this block, so the job finds the whole file on disk.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(mine.data()), static_cast<std::streamsize>(8192));
  }
  // The first answer is the save to back up, the second is what the read-back gets. It is scripted
  // as mine, which is why no byte differs.
  reader.answers["save"] = {sends(old), sends(mine)};
  restore_request request = {};
  request.reader = reader_choice{port_choice{"scripted", 57600}, &reader};
  request.file = path;
  request.confirmed = true;
  restore_outcome out = run_restore(request, context);

  EXPECT_EQ(out.status, EXIT_DONE);
  EXPECT_TRUE(out.began);
  EXPECT_TRUE(out.written);
  EXPECT_EQ(out.sent, 8192);
  EXPECT_TRUE(out.read_back);
  EXPECT_EQ(out.differ, 0);
  EXPECT_EQ(out.backed_up, 8192);
  // The name goes on with a part the test does not know beforehand, so its start alone is checked.
  ASSERT_EQ(out.backup.rfind((folder / "JOBS.").string(), 0), 0u) << out.backup;
  EXPECT_EQ(file(std::filesystem::path(out.backup).filename().string()), old);
  EXPECT_EQ(reader.written, std::string(mine.begin(), mine.end()));
  EXPECT_EQ(reader.asked, (std::vector<std::string>{"header", "save", "write", "save"}));
  // A restore makes each transfer once, told as pass 0. The step words show the order that
  // matters: the old save is read before the write begins.
  EXPECT_EQ(events.told,
            (std::vector<std::string>{"began save 0 of 8192 backup", "ended 0 8192",
                                      "began save 0 of 8192 write", "ended 0 8192",
                                      "began save 0 of 8192 read-back", "ended 0 8192"}));
}

TEST_F(Jobs, ARestoreOfABlankTitleBacksUpIntoAFileThatIsSeen) {
  image old = pattern(8192, 14);
  image mine = pattern(8192, 15);
  std::string path = (folder / "mine.sav").string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(mine.data()), static_cast<std::streamsize>(8192));
  reader.answers["header"] = {sends("\r\n3\r\n1\r\n2\r\n")};
  reader.answers["save"] = {sends(old), sends(mine)};
  restore_request request = {};
  request.reader = reader_choice{port_choice{"scripted", 57600}, &reader};
  request.file = path;
  request.confirmed = true;
  restore_outcome out = run_restore(request, context);

  EXPECT_EQ(out.status, EXIT_DONE);
  // A name made from the blank title alone would start with a dot, which hides a file on Unix-like
  // systems. The word Untitled avoids that.
  ASSERT_EQ(out.backup.rfind((folder / "Untitled.").string(), 0), 0u) << out.backup;
  EXPECT_EQ(file(std::filesystem::path(out.backup).filename().string()), old);
}

TEST_F(Jobs, ARestoreStoppedOnceItsBackupIsWholeWritesNothing) {
  image old = pattern(8192, 17);
  reader.answers["save"] = {sends(old)};
  // The backup's read is the first transfer, so the flag is up before the write would start.
  events.cancel_after_read = &cancel;
  restore_outcome out = run_restore(restore_of(pattern(8192, 18)), context);

  EXPECT_EQ(out.status, EXIT_FAILED);
  EXPECT_FALSE(out.began_write);
  EXPECT_EQ(out.said, (std::vector<std::string>{"stopped as asked: nothing was written"}));
  // The stop does not cost the backup: its file holds the whole old save.
  EXPECT_EQ(file(std::filesystem::path(out.backup).filename().string()), old);
  EXPECT_EQ(reader.asked, (std::vector<std::string>{"header", "save"}));
}

TEST_F(Jobs, ARestoreWhoseWriteStopsPartWay) {
  image old = pattern(8192, 11);
  image mine = pattern(8192, 12);
  std::string path = (folder / "mine.sav").string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(mine.data()), static_cast<std::streamsize>(8192));
  reader.answers["save"] = {sends(old)};
  // The reader takes 1024 bytes, an eighth of the save, and then no more.
  reader.takes = 1024;
  restore_request request = {};
  request.reader = reader_choice{port_choice{"scripted", 57600}, &reader};
  request.file = path;
  request.confirmed = true;
  restore_outcome out = run_restore(request, context);

  EXPECT_EQ(out.status, EXIT_FAILED);
  EXPECT_TRUE(out.began_write);
  EXPECT_FALSE(out.written);
  EXPECT_EQ(out.went_out, 1024);
  // The first line gives the cause, the second the state the cartridge is left in and how to undo
  // it.
  ASSERT_EQ(out.said.size(), 2u);
  EXPECT_EQ(out.said[0], "cannot write to scripted: the reader takes no data");
  EXPECT_EQ(out.said[1],
            "the write stopped after 1024 of 8192 bytes went out: the cartridge's save is now "
            "mixed, its first bytes from " +
                path + " and the rest its own; the backup " + out.backup +
                " holds the save it had {put back " + out.backup + " on scripted at 57600}");
  EXPECT_EQ(file(std::filesystem::path(out.backup).filename().string()), old);
  // No read-back follows a write that failed.
  EXPECT_EQ(reader.asked, (std::vector<std::string>{"header", "save", "write"}));
}

TEST_F(Jobs, ARestoreWhoseWriteStopsBeforeAWholeBlock) {
  image mine = pattern(8192, 16);
  std::string path = (folder / "mine.sav").string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(mine.data()), static_cast<std::streamsize>(8192));
  // Not even one block is taken whole. went_out counts whole blocks and is 0, yet part of a block
  // may have arrived, so the job's words say that the save may have changed.
  reader.takes = 0;
  restore_request request = {};
  request.reader = reader_choice{port_choice{"scripted", 57600}, &reader};
  request.file = path;
  request.confirmed = true;
  // Without a backup no save is read before the write, so no save answer is scripted.
  request.no_backup = true;
  restore_outcome out = run_restore(request, context);

  EXPECT_EQ(out.status, EXIT_FAILED);
  EXPECT_EQ(out.went_out, 0);
  ASSERT_EQ(out.said.size(), 2u);
  EXPECT_EQ(out.said[1], "the write stopped before a whole block went out: the cartridge's save "
                         "may now hold the first bytes of " +
                             path + "; no backup of it was made (--no-backup)");
}

TEST_F(Jobs, ARestoreStoppedInTheWrite) {
  image mine = pattern(8192, 13);
  std::string path = (folder / "mine.sav").string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(mine.data()), static_cast<std::streamsize>(8192));
  events.cancel = &cancel;
  // The recorder raises the flag as the total reaches 2048, and the write stops before its next
  // block, so exactly 2048 bytes are out.
  events.cancel_in_write = 2048;
  restore_request request = {};
  request.reader = reader_choice{port_choice{"scripted", 57600}, &reader};
  request.file = path;
  request.confirmed = true;
  request.no_backup = true;
  restore_outcome out = run_restore(request, context);

  EXPECT_EQ(out.status, EXIT_FAILED);
  EXPECT_EQ(out.went_out, 2048);
  EXPECT_EQ(reader.written.size(), 2048u);
  EXPECT_EQ(out.said, (std::vector<std::string>{
                          "stopped as asked, after 2048 bytes",
                          "the write stopped after 2048 of 8192 bytes went out: the cartridge's "
                          "save is now mixed, its first bytes from " +
                              path +
                              " and the rest its own; no backup of it was made "
                              "(--no-backup)"}));
}

TEST_F(Jobs, ARestoreNotConfirmedWritesNothing) {
  image mine = pattern(8192, 8);
  std::string path = (folder / "mine.sav").string();
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(mine.data()), static_cast<std::streamsize>(8192));
  }
  restore_request request = {};
  request.reader = reader_choice{port_choice{"scripted", 57600}, &reader};
  request.file = path;
  restore_outcome out = run_restore(request, context);

  EXPECT_EQ(out.status, EXIT_FAILED);
  EXPECT_FALSE(out.began);
  EXPECT_EQ(out.said, std::vector<std::string>{"not confirmed: nothing was written"});
  // The header is read even so, but neither the backup nor the write is asked for.
  EXPECT_EQ(reader.asked, std::vector<std::string>{"header"});
}

} // namespace

namespace {

// A ROM of that title and codes over the jobs' pattern, with a whole header.
image cartridge_of(const char *title, int type, int ram_code) {
  // The ROM code below is fixed at 1 to fit these 65536 bytes. Callers vary the title, the type
  // and the RAM code, and script a header reply that matches.
  image rom = pattern(65536, 9);
  cartridge_write_header(rom.data(), rom.size(), title, type, 1, ram_code);
  return rom;
}

TEST_F(Jobs, ABackupOfABlankTitleIsNamedAfterItsCrc32) {
  image rom = cartridge_of("", 3, 2);
  image save = pattern(8192, 5);
  reader.answers["header"] = {sends("\r\n3\r\n1\r\n2\r\n")};
  // Without a DAT a ROM is read until two reads agree.
  reader.answers["rom"] = {sends(rom), sends(rom)};
  reader.answers["save"] = {sends(save), sends(save)};
  backup_outcome out = run_backup(backup(3), context);

  EXPECT_EQ(out.status, EXIT_DONE);
  EXPECT_EQ(out.said, std::vector<std::string>{});
  char stem[32];
  // "Untitled " and eight hex digits take 17 characters and a NUL, well inside stem. The checksum
  // is that of the ROM being kept, so different ROMs with blank titles do not normally share a
  // name.
  snprintf(stem, sizeof stem, "Untitled %08X",
           static_cast<unsigned>(digest_crc32(rom.data(), rom.size())));
  EXPECT_EQ(files(),
            (std::vector<std::string>{std::string(stem) + ".gb", std::string(stem) + ".sav",
                                      std::string(stem) + ".txt"}));
  EXPECT_EQ(file(std::string(stem) + ".gb"), rom);
  EXPECT_EQ(file(std::string(stem) + ".sav"), save);
}

TEST_F(Jobs, ABackupFollowsTheTypeWhenItsRamCodeGivesRamItLacks) {
  image rom = cartridge_of("TOBU", 1, 2);
  reader.answers["header"] = {sends("TOBU\r\n1\r\n1\r\n2\r\n")};
  reader.answers["rom"] = {sends(rom), sends(rom)};
  // Scripted but not used: reader.asked below then shows that the job chose not to ask, not that
  // the reader had nothing to give.
  reader.answers["save"] = {sends(pattern(8192, 6)), sends(pattern(8192, 6))};
  backup_outcome out = run_backup(backup(3), context);

  EXPECT_EQ(out.status, EXIT_DONE);
  // The line is a notice, not a failure, so the status is still EXIT_DONE. Its ending in braces
  // comes from recorder::remedy.
  EXPECT_EQ(out.said, (std::vector<std::string>{
                          "the cartridge type MBC1 has no save RAM, though its RAM-size code says "
                          "8 KBytes: no save is read {dump save}"}));
  EXPECT_EQ(out.ram, 0);
  EXPECT_EQ(out.parts.size(), 1u);
  EXPECT_EQ(reader.asked, (std::vector<std::string>{"header", "rom", "rom"}));
  EXPECT_EQ(files(), (std::vector<std::string>{"TOBU.gb", "TOBU.txt"}));
}

} // namespace
