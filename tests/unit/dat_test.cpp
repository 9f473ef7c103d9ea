// SPDX-License-Identifier: MIT
// The DAT reader: matching, the XML it accepts, what it refuses and where it
// says the fault is, and the fuzz corpus as a regression test.
#include "dat.h"
#include "dat_keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

dat_result scan_text(const std::string &text, const dat_key *key) {
  dat_result result;
  dat_scan(text.data(), text.size(), key, &result);
  return result;
}

const char PROLOG[] = "<?xml version=\"1.0\"?>\n"
                      "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
                      "\"http://www.logiqx.com/Dats/datafile.dtd\">\n";

// A DAT with two games around the one a case puts in the middle.
std::string dat_with(const std::string &middle) {
  return std::string(PROLOG) +
         "<datafile>\n"
         "\t<header>\n\t\t<name>Nintendo - Game Boy</name>\n\t\t<version>20261201</version>\n"
         "\t</header>\n"
         "\t<game name=\"First (Japan)\">\n\t\t<description>First</description>\n"
         "\t\t<rom name=\"First (Japan).gb\" size=\"32768\" crc=\"11111111\" sha1=\"" +
         SHA1_B + "\"/>\n\t</game>\n" + middle +
         "\t<game name=\"Last (USA)\">\n"
         "\t\t<rom name=\"Last (USA).gb\" size=\"65536\" crc=\"22222222\"/>\n\t</game>\n"
         "</datafile>\n";
}

struct match_case {
  const char *what;
  std::string middle;
  dat_key key;
  int outcome;
  int status;
  const char *game;
};

TEST(DatMatch, BySizeAndCrcConfirmedBySha1) {
  const std::string sha1_a = SHA1_A;
  const dat_key key = key_for(65536, 0x1A2B3C4D, SHA1_A);
  const match_case cases[] = {
      {"verified, attributes in any order, upper-case hex",
       "<game name=\"Tollenbrix Demo (World)\"><rom sha1=\"" + sha1_a +
           "\" status=\"verified\" "
           "crc=\"1A2B3C4D\" size=\"65536\" name=\"x.gb\"/></game>\n",
       key, DAT_FOUND, DAT_STATUS_VERIFIED, "Tollenbrix Demo (World)"},
      {"single quotes and entities",
       "<game name='Tom &amp; Jerry &apos;&#39;&#x27;&quot;&lt;&gt; (USA)'><rom name='a' "
       "size='65536' "
       "crc='1a2b3c4d' sha1='" +
           sha1_a + "'/></game>\n",
       key, DAT_FOUND, DAT_STATUS_NONE, "Tom & Jerry '''\"<> (USA)"},
      {"numeric references become UTF-8",
       "<game name=\"Caf&#233; &#x20AC;&#x1F600; &#x7F;\"><rom size=\"65536\" "
       "crc=\"1a2b3c4d\"/></game>",
       key, DAT_FOUND, DAT_STATUS_NONE, "Caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80 ?"},
      {"machine for game, a bad dump",
       "<machine name=\"Broken (Europe)\"><rom size=\"65536\" crc=\"1a2b3c4d\" sha1=\"" + sha1_a +
           "\" status=\"baddump\"/></machine>\n",
       key, DAT_FOUND, DAT_STATUS_BADDUMP, "Broken (Europe)"},
      {"CRC32 and size match, SHA-1 differs",
       "<game name=\"Lookalike\"><rom size=\"65536\" crc=\"1a2b3c4d\" sha1=\"" +
           std::string(SHA1_B) + "\"/></game>\n",
       key, DAT_SHA1_DIFFERS, DAT_STATUS_NONE, "Lookalike"},
      {"a full match after a SHA-1 mismatch wins",
       "<game name=\"Lookalike\"><rom size=\"65536\" crc=\"1a2b3c4d\" sha1=\"" +
           std::string(SHA1_B) +
           "\"/></game>\n<game name=\"Real\"><rom size=\"65536\" "
           "crc=\"1a2b3c4d\" sha1=\"" +
           sha1_a + "\" status=\"verified\"/></game>\n",
       key, DAT_FOUND, DAT_STATUS_VERIFIED, "Real"},
      {"the first SHA-1 mismatch is the one named",
       "<game name=\"Lookalike\"><rom size=\"65536\" crc=\"1a2b3c4d\" sha1=\"" +
           std::string(SHA1_B) +
           "\"/></game>\n<game name=\"Second\"><rom size=\"65536\" "
           "crc=\"1a2b3c4d\" sha1=\"" +
           std::string(SHA1_B) + "\"/></game>\n",
       key, DAT_SHA1_DIFFERS, DAT_STATUS_NONE, "Lookalike"},
      {"an entry confirmed by the SHA-1 beats an earlier one without a SHA-1",
       "<game name=\"Early\"><rom size=\"65536\" crc=\"1a2b3c4d\" status=\"baddump\"/></game>"
       "<game name=\"Real\"><rom size=\"65536\" crc=\"1a2b3c4d\" sha1=\"" +
           sha1_a + "\" status=\"verified\"/></game>",
       key, DAT_FOUND, DAT_STATUS_VERIFIED, "Real"},
      {"an entry without a SHA-1 beats an earlier one whose SHA-1 differs",
       "<game name=\"Lookalike\"><rom size=\"65536\" crc=\"1a2b3c4d\" sha1=\"" +
           std::string(SHA1_B) +
           "\"/></game><game name=\"Plain\"><rom size=\"65536\" crc=\"1a2b3c4d\"/></game>",
       key, DAT_FOUND, DAT_STATUS_NONE, "Plain"},
      {"an entry without a CRC32 never matches a file whose CRC32 is 0",
       "<game name=\"No crc\"><rom size=\"65536\" status=\"nodump\"/></game>",
       key_for(65536, 0, SHA1_A), DAT_NOT_FOUND, DAT_STATUS_NONE, ""},
      {"the first full match wins",
       "<game name=\"One\"><rom size=\"65536\" crc=\"1a2b3c4d\"/></game><game name=\"Two\"><rom "
       "size=\"65536\" crc=\"1a2b3c4d\" status=\"baddump\"/></game>",
       key, DAT_FOUND, DAT_STATUS_NONE, "One"},
      {"a second rom of a game matches",
       "<game name=\"Two roms\"><rom size=\"1\" crc=\"0\"/><rom size=\"65536\" crc=\"1a2b3c4d\" "
       "status=\"nodump\"/></game>",
       key, DAT_FOUND, DAT_STATUS_NODUMP, "Two roms"},
      {"CRC32 without the size",
       "<game name=\"Other size\"><rom size=\"65537\" crc=\"1a2b3c4d\"/></game>", key,
       DAT_NOT_FOUND, DAT_STATUS_NONE, ""},
      {"size without the CRC32",
       "<game name=\"Other crc\"><rom size=\"65536\" crc=\"1a2b3c4e\"/></game>", key, DAT_NOT_FOUND,
       DAT_STATUS_NONE, ""},
      {"an entry without a CRC32 never matches",
       "<game name=\"No crc\"><rom size=\"65536\" status=\"nodump\"/></game>", key, DAT_NOT_FOUND,
       DAT_STATUS_NONE, ""},
      {"leading zeros of the CRC32 may be left out",
       "<game name=\"Short crc\"><rom size=\"65536\" crc=\"abc\"/></game>",
       key_for(65536, 0xABC, SHA1_A), DAT_FOUND, DAT_STATUS_NONE, "Short crc"},
      {"sizes past 4 GiB", "<game name=\"Big\"><rom size=\"4294967296\" crc=\"1a2b3c4d\"/></game>",
       key_for(4294967296ull, 0x1A2B3C4D, SHA1_A), DAT_FOUND, DAT_STATUS_NONE, "Big"},
      {"a rom inside another element of the game, comments, CDATA, unknown elements",
       "<!-- a comment with <game> inside -->\n<game name=\"Nested\" cloneof=\"x\"><release "
       "name=\"n\" region=\"EUR\"/><description><![CDATA[<rom>]]> &amp; "
       "text</description><part><rom "
       "size=\"65536\" crc=\"1a2b3c4d\"/></part></game>",
       key, DAT_FOUND, DAT_STATUS_NONE, "Nested"},
  };
  for (const match_case &c : cases) {
    dat_result result = scan_text(dat_with(c.middle), &c.key);
    EXPECT_EQ(result.outcome, c.outcome) << c.what << ": " << result.message;
    EXPECT_EQ(result.status, c.status) << c.what;
    EXPECT_STREQ(result.game, c.game) << c.what;
  }
}

TEST(DatMatch, LineOfTheEntryAndTheOtherGamesAreSeen) {
  std::string text =
      dat_with("\t<game name=\"Middle\">\n\t\t<rom size=\"65536\" crc=\"1a2b3c4d\"/>\n\t</game>\n");
  dat_key key = key_for(65536, 0x1A2B3C4D, SHA1_A);
  dat_result result = scan_text(text, &key);
  EXPECT_EQ(result.outcome, DAT_FOUND);
  EXPECT_EQ(result.line, 13);
  key = key_for(32768, 0x11111111, SHA1_B);
  result = scan_text(text, &key);
  EXPECT_EQ(result.outcome, DAT_FOUND);
  EXPECT_STREQ(result.game, "First (Japan)");
  key = key_for(65536, 0x22222222, SHA1_B); // no SHA-1 in this entry: the CRC32 decides
  result = scan_text(text, &key);
  EXPECT_EQ(result.outcome, DAT_FOUND);
  EXPECT_STREQ(result.game, "Last (USA)");
  EXPECT_EQ(scan_text(text, nullptr).outcome, DAT_NOT_FOUND);
}

TEST(DatMatch, LongNamesAreCutAtACharacterBoundary) {
  // 300 bytes of two-byte characters: the cut falls inside one, which goes whole.
  std::string name;
  for (int i = 0; i < 150; ++i)
    name += i < 130 ? "\xC3\xA9" : "&#233;";
  std::string text =
      dat_with("<game name=\"" + name + "\"><rom size=\"65536\" crc=\"1a2b3c4d\"/></game>");
  dat_key key = key_for(65536, 0x1A2B3C4D, SHA1_A);
  dat_result result = scan_text(text, &key);
  ASSERT_EQ(result.outcome, DAT_FOUND);
  size_t length = strlen(result.game);
  EXPECT_EQ(length, static_cast<size_t>(DAT_NAME_SIZE - 2));
  for (size_t i = 0; i < length; i += 2)
    EXPECT_EQ(std::string(result.game + i, 2), "\xC3\xA9") << i;
}

struct error_case {
  std::string text;
  int line;
  const char *message;
};

TEST(DatErrors, SayWhereAndWhat) {
  const std::string good = dat_with("");
  const std::string head =
      std::string(PROLOG) + "<datafile>\n<game name=\"g\">\n"; // ends on line 4
  const error_case cases[] = {
      {"", 1, "no <datafile> element"},
      {"  \n\n", 3, "no <datafile> element"},
      {std::string(PROLOG), 3, "no <datafile> element"},
      {good.substr(0, good.size() - 13), 14, "the file ends inside <datafile>"},
      {good.substr(0, good.find("crc=\"11111111\"") + 6), 10, "unclosed value of attribute crc"},
      {good.substr(0, good.find("<rom")), 10, "the file ends inside <game>"},
      {good.substr(0, good.find("<rom") + 4), 10, "unclosed tag <rom"},
      {head, 5, "the file ends inside <game>"},
      {head + "<rom size=\"1\" crc=\"0\"", 5, "unclosed tag <rom"},
      {head + "<rom size=\"1\n\" crc=\"0\"/>\n", 5, "size \"1\n\" is not a number"},
      {head + "<rom size=\"1 crc=\"0\"/>\n", 5, "no space before an attribute in <rom>"},
      {head + "<rom size=\"1\" 0=\"0\"/>\n", 5, "unexpected \"0\" in <rom>"},
      {head + "<rom size=\"1\" crc=\"0/>\n</game></datafile>", 5,
       "unclosed value of attribute crc"},
      {head + "<rom size=\"1\" crc=\"0/>\n", 5, "unclosed value of attribute crc"},
      {head + "<rom size=\"1\" crc=\"0/>\n<rom size=\"1\"/>", 5, "unclosed value of attribute crc"},
      {head + "<rom size=\"1\" crc=0/>", 5, "the value of crc is not in quotes"},
      {head + "<rom size=\"1\" crc/>", 5, "attribute crc without a value"},
      {head + "<rom size=\"1\"crc=\"0\"/>", 5, "no space before an attribute in <rom>"},
      {head + "<rom size=\"12a\" crc=\"0\"/>", 5, "size \"12a\" is not a number"},
      {head + "<rom size=\"-1\" crc=\"0\"/>", 5, "size \"-1\" is not a number"},
      {head + "<rom size=\"18446744073709551616\" crc=\"0\"/>", 5,
       "size \"18446744073709551616\" is not a number"},
      {head + "<rom size=\"\" crc=\"0\"/>", 5, "size \"\" is not a number"},
      {head + "<rom size=\"1\" crc=\"xyz\"/>", 5, "crc \"xyz\" is not hex of up to 8 digits"},
      {head + "<rom size=\"1\" crc=\"\"/>", 5, "crc \"\" is not hex of up to 8 digits"},
      {head + "<rom size=\"1\" crc=\"123456789\"/>", 5,
       "crc \"123456789\" is not hex of up to 8 digits"},
      {head + "<rom size=\"1\" crc=\"0\" sha1=\"abc\"/>", 5, "sha1 \"abc\" is not 40 hex digits"},
      {head + "<rom size=\"1\" crc=\"0\" md5=\"0123456789abcdef0123456789abcdeg\"/>", 5,
       "md5 \"0123456789abcdef0123456789abcdeg\" is not 32 hex digits"},
      {head + "<rom size=\"1\" crc=\"0\" status=\"fine\"/>", 5, "unknown status \"fine\""},
      {head + "<rom size=\"1\" size=\"2\" crc=\"0\"/>", 5, "attribute size given twice"},
      {std::string(PROLOG) + "<datafile>\n<rom size=\"1\" crc=\"0\"/>\n</datafile>\n", 4,
       "<rom> outside a game"},
      {std::string(PROLOG) +
           "<datafile>\n<header><rom size=\"1\" crc=\"0\"/></header>\n</datafile>\n",
       4, "<rom> outside a game"},
      {std::string(PROLOG) + "<datafile>\n<game name=\"a\"></game>\n<rom/></datafile>\n", 5,
       "<rom> outside a game"},
      {std::string(PROLOG) + "<datafile>\n<game name=\"a\"/><rom/></datafile>\n", 4,
       "<rom> outside a game"},
      {std::string(PROLOG) + "<datafile>\n<game>\n</game></datafile>\n", 4,
       "<game> without a name"},
      {head + "<game name=\"inner\"></game>", 5, "<game> inside <game>"},
      {head + "<description>Tom & Jerry</description>", 5, "bad entity \"&\""},
      {head + "<description>&nbsp;</description>", 5, "bad entity \"&nbsp;\""},
      {head + "<rom size=\"1\" crc=\"0\" name=\"a&amp\"/>", 5, "bad entity \"&amp\""},
      {head + "<rom name=\"&#0;\"/>", 5, "bad entity \"&#0;\""},
      {head + "<rom name=\"&#xD800;\"/>", 5, "bad entity \"&#xD800;\""},
      {head + "<rom name=\"&#x110000;\"/>", 5, "bad entity \"&#x110000;\""},
      {head + "<rom name=\"&#12a;\"/>", 5, "bad entity \"&#12a;\""},
      {head + "<rom name=\"&#x;\"/>", 5, "bad entity \"&#x;\""},
      {head + "</rom>", 5, "</rom> where </game> should be"},
      {head + "</game></datafile></datafile>", 5, "</datafile> closes nothing"},
      {head + "</game", 5, "unclosed end tag </game"},
      {head + "<>", 5, "\"<\" without an element name"},
      {head + "<!-- never closed", 5, "unclosed comment"},
      {head + "<![CDATA[ never closed", 5, "unclosed CDATA section"},
      {head + "<!ENTITY x \"y\">", 5, "unknown markup \"<!\""},
      {"<?xml version=\"1.0\"", 1, "unclosed <?...?>"},
      {"<!DOCTYPE datafile [ <!ELEMENT x ANY> ", 1, "unclosed <!DOCTYPE"},
      {"<datafile></datafile>\n<!DOCTYPE x>", 2, "<!DOCTYPE after the root element"},
      {"<datafile></datafile>\n<datafile></datafile>", 2, "<datafile> after the end of <datafile>"},
      {"<mame></mame>", 1, "<mame> where <datafile> should be"},
      {"text <datafile></datafile>", 1, "text outside the datafile"},
      {"<datafile></datafile> &amp;", 1, "text outside the datafile"},
      {"\xEF\xBB\xBF<datafile>" + std::string(40, '\n') + "<game name=\"a\"><machine name=\"b\">",
       41, "<machine> inside <game>"},
  };
  for (const error_case &c : cases) {
    dat_key key = key_for(1, 0, SHA1_A);
    dat_result result = scan_text(c.text, &key);
    EXPECT_EQ(result.outcome, DAT_PARSE_ERROR) << c.message;
    EXPECT_EQ(result.line, c.line) << c.message;
    EXPECT_STREQ(result.message, c.message);
    EXPECT_STREQ(result.game, "") << c.message;
  }
}

TEST(DatErrors, NestingHasALimit) {
  std::string deep = "<datafile>";
  for (int i = 0; i < 30; ++i)
    deep += "<x>";
  std::string closing;
  for (int i = 0; i < 30; ++i)
    closing += "</x>";
  EXPECT_EQ(scan_text(deep + closing + "</datafile>", nullptr).outcome, DAT_NOT_FOUND);
  dat_result result = scan_text(deep + "<x><x>" + "</x></x>" + closing + "</datafile>", nullptr);
  EXPECT_EQ(result.outcome, DAT_PARSE_ERROR);
  EXPECT_STREQ(result.message, "elements nested more than 32 deep");
}

TEST(DatAccepts, PrologVariantsAndEmptyDatafiles) {
  const char *texts[] = {
      "<datafile/>",
      "\xEF\xBB\xBF<datafile></datafile>",
      "<?xml version='1.0' encoding='UTF-8'?>\r\n<!-- c -->\r\n<datafile >\r\n</datafile >\r\n<!-- "
      "end -->\n",
      "<!DOCTYPE datafile [ <!ELEMENT datafile (game*)> <!ATTLIST game name CDATA \">\"> ]>"
      "<datafile></datafile>",
      "<datafile><game name=\"a\"/><machine name='b'></machine></datafile>",
      "<datafile>\n<game\n  name=\"a\"\n><rom\tsize = '1'\tcrc= \"0\" /></game></datafile>",
  };
  for (const char *text : texts) {
    dat_result result = scan_text(text, nullptr);
    EXPECT_EQ(result.outcome, DAT_NOT_FOUND)
        << text << ": line " << result.line << ": " << result.message;
  }
}

// Every case the fuzzer found parses or is refused, and says why it is refused.
TEST(DatFuzzCorpus, EveryCaseIsHandled) {
  const std::filesystem::path corpus = FUZZ_CORPUS;
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    dat_key key = key_for(65536, 0x1A2B3C4D, SHA1_A);
    // Scanned from a buffer of its own size, so that a read past the end is caught.
    std::unique_ptr<char[]> exact(new char[text.size()]);
    memcpy(exact.get(), text.data(), text.size());
    dat_result result;
    int outcome = dat_scan(exact.get(), text.size(), &key, &result);
    EXPECT_EQ(outcome, result.outcome);
    EXPECT_TRUE(outcome >= DAT_FOUND && outcome <= DAT_PARSE_ERROR) << entry.path();
    if (outcome == DAT_PARSE_ERROR) {
      EXPECT_NE(result.message[0], '\0') << entry.path();
      EXPECT_GE(result.line, 1) << entry.path();
    }
    EXPECT_LT(strlen(result.game), static_cast<size_t>(DAT_NAME_SIZE));
    ++files;
  }
  EXPECT_GT(files, 0);
}

} // namespace
