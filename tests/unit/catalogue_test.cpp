// SPDX-License-Identifier: MIT
// The catalogue: its tables brought up from every earlier version, a file
// it must not touch, the cartridges and save versions it records, and the
// wait for another program's write.
#include "catalogue.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

// A folder of its own for each test, removed at its end.
class CatalogueTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the folder's real name over the six X's, so this has to be a writable array
    // and not a pointer to a literal.
    char name[] = "/tmp/catalogue-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder = name;
    // Only the name is made here. No file exists at path until a test writes one or opens the
    // catalogue.
    path = folder + "/" CATALOGUE_FILE;
  }
  // Takes whatever a test left beside the catalogue too, such as a log or a copy set aside.
  void TearDown() override { (void)system(("rm -rf '" + folder + "'").c_str()); }

  // Runs sql on a connection of its own to the file at path.
  void sql(const std::string &text) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // SQLite allocates the message only on failure; sqlite3_free accepts the null left by success.
    char *error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
    sqlite3_free(error);
    sqlite3_close(db);
  }

  // The whole file untranslated, for comparing before and after; a file that can't be opened gives
  // an empty string.
  std::string bytes() const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value. A test
  // that goes on to use the handle therefore has to expect CATALOGUE_OK.
  catalogue open(int want = CATALOGUE_OK) {
    catalogue db(nullptr, nullptr);
    std::string why;
    EXPECT_EQ(catalogue_open(path, true, &db, &why), want) << why;
    return db;
  }

  std::string folder, path;
};

catalogue_cartridge cart(const std::string &sha1, const std::string &title) {
  // All but the hash and the title is fixed, so two carts of one title differ by their ROM alone.
  // An empty sha1 is a cartridge whose ROM was not read.
  return catalogue_cartridge{sha1, 32768, 0x1234, "", "", title, 3, 0, 2, -1, -1, "", ""};
}

catalogue_event event(const char *kind, time_t at, const catalogue_cartridge &c,
                      const std::string &save_sha1, const std::string &save_path) {
  catalogue_event e;
  e.kind = kind;
  e.front_end = "verb";
  e.at = at;
  e.folder = "/games";
  e.status = 0;
  // Without a ROM there is nothing to judge, so the verdict stays empty.
  e.verdict = c.sha1.empty() ? "" : "good";
  e.cartridge = c;
  e.save = catalogue_save{save_sha1, 8192, save_path};
  e.written = catalogue_save{"", 0, ""};
  // An event without a save lists no file at all, rather than one with an empty path.
  if (!save_sha1.empty()) e.files.push_back(catalogue_file{"save", save_path, 8192, save_sha1});
  return e;
}

// A failed ASSERT here ends this helper only; the calling test runs on with its failure recorded.
void record(catalogue &db, const catalogue_event &e) {
  std::string why;
  ASSERT_EQ(catalogue_record(*db, e, &why), CATALOGUE_OK) << why;
}

// The key must match exactly one cartridge. Otherwise the failure is noted and an empty history
// comes back, so callers check the sizes before they index into it.
catalogue_history history_of(catalogue &db, const std::string &key) {
  std::vector<catalogue_row> rows;
  std::string why;
  EXPECT_EQ(catalogue_find(*db, key, &rows, &why), CATALOGUE_OK) << why;
  catalogue_history h;
  if (rows.size() != 1) {
    ADD_FAILURE() << rows.size() << " cartridges are " << key;
    return h;
  }
  EXPECT_EQ(catalogue_read_history(*db, rows[0].id, &h, &why), CATALOGUE_OK) << why;
  return h;
}

// Forty characters each, the length of a SHA-1 in hex. ROM_A and ROM_B differ from the first
// digit, so a short prefix tells them apart.
const std::string ROM_A(40, 'a'), ROM_B(40, 'b'), SAVE_1(40, '1'), SAVE_2(40, '2');

} // namespace

TEST_F(CatalogueTest, UpgradesFromEveryEarlierVersion) {
  const std::vector<std::string> &steps = catalogue_upgrades();
  ASSERT_EQ(steps.size(), static_cast<size_t>(CATALOGUE_VERSION));
  // Builds a file as each version left it: for version 2, steps[0] and steps[1] run and
  // user_version becomes 2. The open then has to apply the rest.
  for (size_t version = 0; version < steps.size(); ++version) {
    SCOPED_TRACE("from version " + std::to_string(version));
    std::remove(path.c_str());
    for (size_t step = 0; step < version; ++step)
      sql(steps[step]);
    // Version 0 is skipped because even this statement would create the file, and that round is to
    // start with none.
    if (version > 0) sql("PRAGMA user_version = " + std::to_string(version));
    catalogue db = open();
    ASSERT_TRUE(db);
    EXPECT_EQ(catalogue_version(*db), CATALOGUE_VERSION);
    // A write and a read show that the upgraded tables work, not just that the number is right.
    // The lower-case key also finds the title "UP".
    record(db, event("backup", 100, cart(ROM_A, "UP"), SAVE_1, "/games/UP.sav"));
    EXPECT_EQ(history_of(db, "up").versions.size(), 1u);
  }
}

TEST_F(CatalogueTest, LeavesWhatIsNotItsOwn) {
  struct {
    const char *name;
    const char *sql;   // made with it, or nullptr for the bytes below
    const char *bytes; // written instead
    int fault;
  } cases[] = {
      {"a later version's", "CREATE TABLE later (x); PRAGMA user_version = 99", nullptr,
       CATALOGUE_NEWER},
      {"another program's tables", "CREATE TABLE other (x)", nullptr, CATALOGUE_DAMAGED},
      {"no database", nullptr,
       "these bytes are no database, and there are enough of them "
       "for SQLite to read a header from them\n",
       CATALOGUE_DAMAGED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one path, so without this a case would add its tables to the file of the one
    // before.
    std::remove(path.c_str());
    if (c.sql != nullptr) {
      sql(c.sql);
    } else {
      // The stream is a temporary, closed at the end of the statement, so the bytes are on disk
      // before they are read back.
      std::ofstream(path, std::ios::binary) << c.bytes;
    }
    std::string before = bytes();
    open(c.fault);
    EXPECT_EQ(bytes(), before);
  }
}

TEST_F(CatalogueTest, SetsADamagedOneAside) {
  std::ofstream(path) << "damaged";
  // SQLite pairs a log with its database by name. Left behind, it would sit beside a new catalogue
  // made at the same path.
  std::ofstream(path + "-wal") << "its log";
  std::string kept, why;
  ASSERT_EQ(catalogue_set_aside(path, 0, &kept, &why), CATALOGUE_OK) << why;
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(kept.rfind(path + ".damaged-", 0), 0u) << kept;
  EXPECT_EQ(access(path.c_str(), F_OK), -1);
  EXPECT_EQ(access((kept + "-wal").c_str(), F_OK), 0);
  // A second damage at the same second takes the next name.
  std::ofstream(path) << "damaged again";
  std::string second;
  ASSERT_EQ(catalogue_set_aside(path, 0, &second, &why), CATALOGUE_OK) << why;
  EXPECT_EQ(second, kept + "-2");
}

TEST_F(CatalogueTest, SaveVersionsNewestFirstWhereTheirFilesAre) {
  catalogue db = open();
  record(db, event("backup", 100, cart(ROM_A, "KEEP"), SAVE_1, "/games/KEEP.sav"));
  // The second backup moved the first save aside before it wrote its own.
  catalogue_event second = event("backup", 200, cart(ROM_A, "KEEP"), SAVE_2, "/games/KEEP.sav");
  // This is how the history learns that SAVE_1 now lies at KEEP.1.sav, since both backups name
  // KEEP.sav.
  second.moved.push_back(catalogue_move{"/games/KEEP.sav", "/games/KEEP.1.sav"});
  record(db, second);
  // The same save seen again is no new version.
  record(db, event("dump-save", 300, cart("", "KEEP"), SAVE_2, "/games/KEEP.sav"));
  catalogue_history h = history_of(db, ROM_A.substr(0, 6));
  ASSERT_EQ(h.versions.size(), 2u);
  EXPECT_EQ(h.versions[0].sha1, SAVE_2);
  EXPECT_EQ(h.versions[0].path, "/games/KEEP.sav");
  EXPECT_EQ(h.versions[1].sha1, SAVE_1);
  EXPECT_EQ(h.versions[1].path, "/games/KEEP.1.sav");
  ASSERT_EQ(h.events.size(), 3u);
  // Events run newest first, so index 2 is the first backup, and its file follows the move as
  // well.
  EXPECT_EQ(h.events[2].files[0].path, "/games/KEEP.1.sav");
  // A save alone keeps the ROM's verdict.
  EXPECT_EQ(h.cartridge.last_kind, "dump-save");
  EXPECT_EQ(h.cartridge.last_verdict, "good");

  std::vector<catalogue_known_file> files;
  std::string why;
  ASSERT_EQ(catalogue_known_files(*db, &files, &why), CATALOGUE_OK) << why;
  // KEEP.sav was recorded three times but is listed once, with the hash it held last.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path + " " + files[0].sha1, "/games/KEEP.1.sav " + SAVE_1);
  EXPECT_EQ(files[1].path + " " + files[1].sha1, "/games/KEEP.sav " + SAVE_2);
}

TEST_F(CatalogueTest, KnowsACartridgeByItsRomOrItsHeader) {
  catalogue db = open();
  // Known by its header first, then by the ROM read: one cartridge.
  record(db, event("dump-save", 100, cart("", "SAME"), SAVE_1, "/games/SAME.sav"));
  record(db, event("dump-rom", 200, cart(ROM_A, "SAME"), "", ""));
  // Another ROM of the same header is another cartridge (a hack, a revision).
  record(db, event("dump-rom", 300, cart(ROM_B, "SAME"), "", ""));
  std::vector<catalogue_row> rows;
  std::string why;
  ASSERT_EQ(catalogue_list(*db, &rows, &why), CATALOGUE_OK) << why;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].sha1, ROM_A);
  // The save recorded before the ROM was known stays with the cartridge that gained the hash.
  EXPECT_EQ(rows[0].saves, 1);
  EXPECT_EQ(rows[1].sha1, ROM_B);
  struct {
    // A title matches whole and in either case, so "SAM" finds nothing. A hash prefix matches at
    // six digits but not at five.
    std::string key;
    size_t found;
  } keys[] = {{"same", 2}, {ROM_B.substr(0, 6), 1}, {ROM_B.substr(0, 5), 0}, {"SAM", 0}};
  for (const auto &k : keys) {
    rows.clear();
    ASSERT_EQ(catalogue_find(*db, k.key, &rows, &why), CATALOGUE_OK) << why;
    EXPECT_EQ(rows.size(), k.found) << k.key;
  }
}

TEST_F(CatalogueTest, ARestoreSaysWhichSaveAndItsBackup) {
  catalogue db = open();
  catalogue_event e = event("restore", 100, cart("", "PUT"), SAVE_2, "/games/PUT.2.sav");
  // In a restore, save is what the cartridge held before and written is what was put in its place;
  // both count as versions.
  e.written = catalogue_save{SAVE_1, 8192, "/games/PUT.1.sav"};
  record(db, e);
  catalogue_history h = history_of(db, "PUT");
  ASSERT_EQ(h.events.size(), 1u);
  EXPECT_EQ(h.events[0].restored, SAVE_1);
  EXPECT_EQ(h.events[0].backup, SAVE_2);
  EXPECT_EQ(h.versions.size(), 2u);
}

TEST_F(CatalogueTest, WaitsForAnotherProgramsWrite) {
  catalogue db = open();
  sqlite3 *other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // EXCLUSIVE takes the write lock at once, where a plain BEGIN would wait for the first statement
  // that needs it.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto began = std::chrono::steady_clock::now();
  std::string why;
  EXPECT_EQ(catalogue_record(*db, event("backup", 1, cart(ROM_A, "WAIT"), "", ""), &why),
            CATALOGUE_LOCKED);
  long long waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - began)
                         .count();
  EXPECT_EQ(why, "it is locked by another program");
  // The bounds are loose, since timed waits are inexact and a busy machine adds delay: a limit of
  // 1000 ms would allow from 800 up to 20000.
  EXPECT_GE(waited, CATALOGUE_BUSY_MS * 8 / 10);
  EXPECT_LT(waited, CATALOGUE_BUSY_MS * 20);
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // Once the other program is done, the write goes in.
  record(db, event("backup", 1, cart(ROM_A, "WAIT"), "", ""));
}
