// SPDX-License-Identifier: MIT
// The DAT index: several DATs, the same bytes in two of them, the ranking
// of the entries of one size and CRC32, the versions, the header and names.
#include "dat_index.h"
#include "dat_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A DAT with a header of that version and the given games.
std::string dat(const char *version, const std::string &games) {
  // A null version leaves out the whole header, not just the version, which gives the tests a DAT
  // with no version to compare.
  std::string header = version != nullptr ? std::string("<header><name>Nintendo - Game Boy</name>"
                                                        "<version>") +
                                                version + "</version></header>\n"
                                          : "";
  return "<?xml version=\"1.0\"?>\n<datafile>\n" + header + games + "</datafile>\n";
}

// Each rom is 65536 bytes and named after its game with ".gb", so games made with the same CRC32
// compete for one key. A null sha1 or status leaves the attribute out. The name goes into the XML
// as it stands, so the caller has to escape it, as in "Tom &amp; Jerry".
std::string game(const char *name, const char *crc, const char *sha1, const char *status) {
  std::string rom = std::string("<rom name=\"") + name + ".gb\" size=\"65536\" crc=\"" + crc + "\"";
  if (sha1 != nullptr) rom += std::string(" sha1=\"") + sha1 + "\"";
  if (status != nullptr) rom += std::string(" status=\"") + status + "\"";
  return std::string("<game name=\"") + name + "\">" + rom + "/></game>\n";
}

// Indexing looks for no key, so DAT_NOT_FOUND is the outcome of a text that was read without
// error. A failed ASSERT_EQ in a helper leaves only the helper: the test that called it goes on.
void add(dat_index &index, const char *file, const std::string &text) {
  dat_result result;
  ASSERT_EQ(index_text(index, file, text, &result), DAT_NOT_FOUND) << result.message;
}

// A row of the ranking test. When no entry is expected, game is "" and source is not compared, so
// its 0 means nothing there.
struct found_case {
  const char *what;
  std::vector<std::string> dats; // in the order they are added
  dat_key key;
  int outcome;
  const char *game; // the game of the entry that decided, "" for none
  int source;       // the DAT it is in
};

// Together the rows fix the order of the ranking: an entry whose SHA-1 matches comes before one
// without a SHA-1, and one whose SHA-1 differs comes last. Only then does the newer version count,
// then the DAT added first, then the place within the DAT.
TEST(DatIndex, TheBestEntryOfTheDatsWins) {
  const dat_key key = key_for(65536, 0x1A2B3C4D, SHA1_A);
  // This entry has no status attribute; what it shares with the next one is the SHA-1 that the key
  // carries. The two write the CRC32 in lower and upper case, and both must match 0x1A2B3C4D.
  const std::string old_verified = dat("20200101-000000", game("Old", "1a2b3c4d", SHA1_A, nullptr));
  const std::string new_verified =
      dat("20261201-000000", game("New", "1A2B3C4D", SHA1_A, "verified"));
  const found_case cases[] = {
      {"the newer version wins, added first",
       {new_verified, old_verified},
       key,
       DAT_FOUND,
       "New",
       0},
      {"the newer version wins, added last",
       {old_verified, new_verified},
       key,
       DAT_FOUND,
       "New",
       1},
      {"versions compare by the value of their digits",
       {dat("9", game("Nine", "1a2b3c4d", nullptr, nullptr)),
        dat("10", game("Ten", "1a2b3c4d", nullptr, nullptr))},
       key,
       DAT_FOUND,
       "Ten",
       1},
      {"the SHA-1 decides before the version",
       {old_verified, dat("20261201-000000", game("Plain", "1a2b3c4d", nullptr, "baddump"))},
       key,
       DAT_FOUND,
       "Old",
       0},
      {"a SHA-1 that differs loses to an older match",
       {old_verified, dat("20261201-000000", game("Lookalike", "1a2b3c4d", SHA1_B, nullptr))},
       key,
       DAT_FOUND,
       "Old",
       0},
      {"only a SHA-1 that differs",
       {dat(nullptr, game("Lookalike", "1a2b3c4d", SHA1_B, nullptr))},
       key,
       DAT_DIGEST_DIFFERS,
       "Lookalike",
       0},
      {"a DAT without a version is older than one with",
       {dat(nullptr, game("None", "1a2b3c4d", SHA1_A, nullptr)), old_verified},
       key,
       DAT_FOUND,
       "Old",
       1},
      {"the same version: the DAT added first",
       {dat("1", game("First", "1a2b3c4d", SHA1_A, nullptr)),
        dat("1", game("Second", "1a2b3c4d", SHA1_A, nullptr))},
       key,
       DAT_FOUND,
       "First",
       0},
      {"the same DAT: the entry first in it",
       {dat("1",
            game("One", "1a2b3c4d", SHA1_A, nullptr) + game("Two", "1a2b3c4d", SHA1_A, nullptr))},
       key,
       DAT_FOUND,
       "One",
       0},
      {"another CRC32", {new_verified}, key_for(65536, 0x1A2B3C4E, SHA1_A), DAT_NOT_FOUND, "", 0},
      {"another size", {new_verified}, key_for(65537, 0x1A2B3C4D, SHA1_A), DAT_NOT_FOUND, "", 0},
      {"an entry without a CRC32 matches no CRC32 of 0",
       {dat("1", "<game name=\"Missing\"><rom name=\"m.gb\" size=\"65536\" "
                 "status=\"nodump\"/></game>\n")},
       key_for(65536, 0, SHA1_A),
       DAT_NOT_FOUND,
       "",
       0},
      {"no DAT at all", {}, key, DAT_NOT_FOUND, "", 0},
  };
  for (const found_case &c : cases) {
    // Each row gets an index of its own, so the number of a DAT is its place in the row.
    dat_index index;
    for (size_t i = 0; i < c.dats.size(); ++i)
      add(index, ("dat" + std::to_string(i)).c_str(), c.dats[i]);
    // The tests keep to one order: add all the DATs, sort once, then find.
    dat_index_sort(index);
    dat_found found = dat_index_find(index, c.key);
    EXPECT_EQ(found.outcome, c.outcome) << c.what;
    // The name starts empty, so a row that finds nothing compares equal to "".
    char name[DAT_NAME_SIZE] = "";
    // An entry is also returned for DAT_DIGEST_DIFFERS, so the row with only the lookalike still
    // checks its game and source.
    if (found.entry != nullptr) {
      dat_entry_game(index, *found.entry, name, sizeof name);
      EXPECT_EQ(dat_entry_source(index, *found.entry), static_cast<size_t>(c.source)) << c.what;
    }
    EXPECT_STREQ(name, c.game) << c.what;
  }
}

TEST(DatIndex, HeaderNamesAndEntries) {
  dat_index index;
  add(index, "gb.dat",
      dat("20261201-000000", game("Tom &amp; Jerry (USA)", "11111111", SHA1_A, "verified") +
                                 game("Other", "22222222", nullptr, nullptr) +
                                 "<game name=\"Nameless\"><rom size=\"1\" crc=\"3\"/></game>\n"
                                 "<game name=\"Missing\"><rom size=\"1\" status=\"nodump\"/>"
                                 "</game>\n"));
  // A DAT that does not parse leaves the index as it was.
  dat_result result;
  // The first 60 bytes end inside the header, after "<name>Nintendo - Ga", before any game. A DAT
  // begun but not finished must leave neither a source nor entries behind.
  std::string broken = dat("1", game("Broken", "0", nullptr, nullptr)).substr(0, 60);
  EXPECT_EQ(index_text(index, "broken.dat", broken, &result), DAT_PARSE_ERROR);
  dat_index_sort(index);
  ASSERT_EQ(index.dats.size(), 1u);
  EXPECT_STREQ(index.dats[0].header.name, "Nintendo - Game Boy");
  EXPECT_STREQ(index.dats[0].header.version, "20261201-000000");
  // The DAT counts all four of its roms, but the index holds three entries: the nodump rom has no
  // CRC32 by which it could be found.
  EXPECT_EQ(index.dats[0].entries, 4);
  EXPECT_EQ(index.entries.size(), 3u);
  dat_found found = dat_index_find(index, key_for(65536, 0x11111111, SHA1_A));
  ASSERT_NE(found.entry, nullptr);
  char name[DAT_NAME_SIZE];
  dat_entry_game(index, *found.entry, name, sizeof name);
  EXPECT_STREQ(name, "Tom & Jerry (USA)");
  dat_entry_name(index, *found.entry, name, sizeof name);
  EXPECT_STREQ(name, "Tom & Jerry (USA).gb");
  EXPECT_EQ(dat_entry_status(index, *found.entry), DAT_STATUS_VERIFIED);
  // The CRC32 "3" is a single digit and still reads as 3. This rom has no name, and the answer is
  // an empty one, not the name of its game.
  found = dat_index_find(index, key_for(1, 3, SHA1_A));
  ASSERT_NE(found.entry, nullptr);
  dat_entry_name(index, *found.entry, name, sizeof name);
  EXPECT_STREQ(name, "");
}

// Each entry keeps its own names and digests, though several share a game
// and a name is kept as its game's and an extension.
TEST(DatIndex, AGameWithoutANameInALaterDatTakesNoOtherGamesName) {
  dat_index index;
  add(index, "one.dat", dat("1", game("Alpha", "11", nullptr, nullptr)));
  add(index, "two.dat",
      dat("1", "<game name=\"\"><rom name=\"b.gb\" size=\"2\" crc=\"22\"/></game>\n"));
  dat_index_sort(index);
  // The CRC32 text "22" is hexadecimal, hence 0x22. The empty game name must come back empty, not
  // as "Alpha", which the first DAT left in the index.
  dat_found found = dat_index_find(index, key_for(2, 0x22, SHA1_A));
  ASSERT_NE(found.entry, nullptr);
  char name[DAT_NAME_SIZE];
  dat_entry_game(index, *found.entry, name, sizeof name);
  EXPECT_STREQ(name, "");
  dat_entry_name(index, *found.entry, name, sizeof name);
  EXPECT_STREQ(name, "b.gb");
}

TEST(DatIndex, EachEntryKeepsItsNamesAndDigests) {
  const std::string long_game(300, 'g');
  // The shared game has the four forms a rom's name can take: the game's name with an extension,
  // another name, none, and one that is only the beginning of the game's name. Three roms carry
  // one digest each, of a different kind, and the fourth has none, so each outcome can be traced
  // to one digest.
  const std::string text = dat("1", "<game name=\"Shared &amp; Co\">"
                                    "<rom name=\"Shared &amp; Co.gb\" size=\"1\" crc=\"1\" md5=\"" +
                                        std::string(MD5_B) +
                                        "\"/>"
                                        "<rom name=\"other.bin\" size=\"2\" crc=\"2\" sha256=\"" +
                                        std::string(SHA256_B) +
                                        "\" status=\"baddump\"/>"
                                        "<rom size=\"3\" crc=\"3\" sha1=\"" +
                                        std::string(SHA1_B) +
                                        "\"/><rom name=\"Shared\" size=\"4\" crc=\"4\"/></game>\n"
                                        "<game name=\"" +
                                        long_game + "\"><rom name=\"" + long_game +
                                        ".gbc\" size=\"5\" crc=\"5\"/></game>\n");
  dat_index index;
  // With another DAT in front, the entries under test belong to source 1, so a source that was
  // simply left at 0 would show.
  add(index, "one.dat", dat("1", game("First DAT", "9", nullptr, nullptr)));
  add(index, "two.dat", text);
  dat_index_sort(index);
  const struct {
    uint64_t size;
    const char *game;
    const char *name;
    int outcome;
    int differs;
    int status;
  } cases[] = {
      {1, "Shared & Co", "Shared & Co.gb", DAT_DIGEST_DIFFERS, DAT_MD5, DAT_STATUS_NONE},
      {2, "Shared & Co", "other.bin", DAT_DIGEST_DIFFERS, DAT_SHA256, DAT_STATUS_BADDUMP},
      {3, "Shared & Co", "", DAT_DIGEST_DIFFERS, DAT_SHA1, DAT_STATUS_NONE},
      {4, "Shared & Co", "Shared", DAT_FOUND, 0, DAT_STATUS_NONE},
  };
  for (const auto &c : cases) {
    // Size and CRC32 are the same number in each of these roms, so one value makes the whole key.
    dat_found found = dat_index_find(index, key_for(c.size, static_cast<uint32_t>(c.size), SHA1_A));
    ASSERT_NE(found.entry, nullptr) << c.size;
    char name[DAT_NAME_SIZE];
    dat_entry_game(index, *found.entry, name, sizeof name);
    EXPECT_STREQ(name, c.game) << c.size;
    dat_entry_name(index, *found.entry, name, sizeof name);
    EXPECT_STREQ(name, c.name) << c.size;
    EXPECT_EQ(found.outcome, c.outcome) << c.size;
    // For a digest that differs this names which one it was; for a match it is 0.
    EXPECT_EQ(found.differs, c.differs) << c.size;
    EXPECT_EQ(dat_entry_status(index, *found.entry), c.status) << c.size;
    EXPECT_EQ(dat_entry_source(index, *found.entry), 1u) << c.size;
  }
  // Names are cut to 255 bytes, the rom's as its game's.
  dat_found found = dat_index_find(index, key_for(5, 5, SHA1_A));
  ASSERT_NE(found.entry, nullptr);
  char name[DAT_NAME_SIZE];
  dat_entry_game(index, *found.entry, name, sizeof name);
  EXPECT_EQ(std::string(name), long_game.substr(0, 255));
  // The rom's name is 300 letters and ".gbc", so the cut at 255 removes the extension and leaves
  // the same text as the game's name.
  dat_entry_name(index, *found.entry, name, sizeof name);
  EXPECT_EQ(std::string(name), long_game.substr(0, 255));
  char small[8];
  dat_entry_game(index, *found.entry, small, sizeof small);
  // A smaller buffer gets what fits: seven letters and the closing NUL in 8 bytes.
  EXPECT_STREQ(small, "ggggggg");
  found = dat_index_find(index, key_for(65536, 9, SHA1_A));
  ASSERT_NE(found.entry, nullptr);
  EXPECT_EQ(dat_entry_source(index, *found.entry), 0u);
  // The four roms of the shared game and the long one make five. Of their names as kept, only
  // "Shared & Co.gb" still ends in a Game Boy extension.
  EXPECT_EQ(index.dats[1].entries, 5);
  // The long name is cut before its extension.
  EXPECT_EQ(index.dats[1].game_boy, 1);
}

// Runs of digits compare by value and not by length or letter: 1.10 is newer than 1.9, and 010
// equals 10. Where one version continues the other, the longer is newer, as 1a against 1. The
// comparison is strict, so equal versions are not newer, which leaves the choice to the order of
// the DATs.
TEST(DatIndex, VersionsNewer) {
  const struct {
    const char *a, *b;
    bool newer;
  } cases[] = {
      {"20261201-000000", "20200101-000000", true},
      {"20200101-000000", "20261201-000000", false},
      {"20261201-000001", "20261201-000000", true},
      {"10", "9", true},
      {"9", "10", false},
      {"010", "10", false},
      {"1.10", "1.9", true},
      {"1", "", true},
      {"", "", false},
      {"1a", "1", true},
      {"b", "a", true},
      {"same", "same", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(dat_version_newer(c.a, c.b), c.newer) << c.a << " against " << c.b;
}

} // namespace
