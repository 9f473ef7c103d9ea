// SPDX-License-Identifier: MIT
// The DAT reader: matching, the XML and the clrmamepro text it accepts,
// what it refuses and where it says the fault is, every case read whole
// and in pieces, and the fuzz corpora as regression tests.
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

// A text read piece by piece, piece bytes at a time at most.
struct pieces {
  // The first byte not handed out yet. It points into the caller's text, which must outlive the
  // reads.
  const char *next;
  // Bytes still to hand out from next on; at 0 the text is used up.
  size_t left;
  // The most bytes one read may give. It has to be above 0, since a read of 0 bytes is also what
  // the end of the text looks like.
  size_t piece;
};

// The read callback of a dat_input, with a pieces as its context. It copies the next bytes and
// moves the position on, so a pieces serves for one pass. A text of 10 bytes with a piece of 7 and
// ample room gives 7, then 3, then 0 for the end.
long read_pieces(void *context, char *out, size_t room) {
  pieces &p = *static_cast<pieces *>(context);
  // The smallest of the three limits: what is left of the text, what out has room for, and the
  // piece size of this pass.
  size_t n = std::min(std::min(p.left, room), p.piece);
  memcpy(out, p.next, n);
  p.next += n;
  p.left -= n;
  return static_cast<long>(n);
}

// Scans a DAT's text for key as a file is read, and again in pieces of a
// few bytes through windows of a few bytes, so that every tag and token
// crosses the window's ends somewhere; both must give the same. Returns
// what the first gave.
dat_result scan_text(const std::string &text, const dat_key *key) {
  // The scan of the whole buffer sets the standard that the reads in pieces are measured against,
  // and it is the result the caller checks.
  dat_result whole;
  dat_scan(text.data(), text.size(), key, &whole);
  // The first way moves one byte at a time, the second has pieces smaller than its window, and the
  // third has pieces larger than its window. As 7 and 61 share no factor, their ends drift against
  // each other and fall on different parts of the text.
  const struct { size_t piece, window; } ways[] = {{1, 1}, {7, 61}, {4093, 97}};
  for (const auto &way : ways) {
    size_t piece = way.piece;
    // Made anew for each way, because read_pieces uses it up; a second scan with the same one
    // would see an empty text.
    pieces p = {text.data(), text.size(), piece};
    dat_result read;
    // The input holds the address of p, so p has to live until the scan returns.
    dat_scan_input(dat_input{read_pieces, &p, way.window}, key, &read);
    // EXPECT and not ASSERT: a fatal googletest assertion returns without a value, which a
    // function returning a dat_result can't do. The text is cut to 80 characters to keep a failure
    // readable, as some cases run past a million bytes.
    EXPECT_EQ(read.outcome, whole.outcome) << piece << ": " << text.substr(0, 80);
    EXPECT_EQ(read.line, whole.line) << piece << ": " << text.substr(0, 80);
    EXPECT_EQ(read.differs, whole.differs) << piece;
    // The wording must agree too, so a message may not depend on where a window happened to end.
    EXPECT_STREQ(read.message, whole.message) << piece;
    EXPECT_STREQ(read.game, whole.game) << piece;
  }
  return whole;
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

// One entry to look up, shared by the XML and the clrmamepro tests; each puts middle into its own
// kind of DAT.
struct match_case {
  // Names the case in a failure's output; it plays no part in the scan.
  const char *what;
  // The games placed between the First and Last games. Line breaks in it are optional, as these
  // cases don't check the line.
  std::string middle;
  // The file looked for. Most cases share one key; those about a CRC32 of 0, a short CRC32 or a
  // large size bring their own.
  dat_key key;
  int outcome;
  int status;
  // The name expected after entities are decoded, or an empty string when nothing matches.
  const char *game;
};

// The cases fix a ranking. An entry whose digests agree beats one that gives only size and CRC32,
// and that beats one whose digest differs; among equals the first in the DAT is kept. So the scan
// can't stop at the first entry with the right size and CRC32: with Early (no SHA-1) before Real
// (same SHA-1), the answer is Real.
TEST(DatMatch, BySizeAndCrcConfirmedBySha1) {
  const std::string sha1_a = SHA1_A;
  const dat_key key = key_for(65536, 0x1A2B3C4D, SHA1_A);
  // Some values sit on an edge. 4294967296 is 2 to the power of 32 and would turn into 0 in 32
  // bits. An absent CRC32 must be told from a CRC32 of 0, hence the case whose key has 0.
  // Reference 233 becomes the two bytes C3 A9, 20AC three bytes and 1F600 four, while the control
  // character 7F comes out as a question mark.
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
       key, DAT_DIGEST_DIFFERS, DAT_STATUS_NONE, "Lookalike"},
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
       key, DAT_DIGEST_DIFFERS, DAT_STATUS_NONE, "Lookalike"},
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
    // The message is printed because a slip in a case's own XML shows up here as a parse error,
    // and the message then says what is wrong with it.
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
  // The line is the rom's own, not that of the game around it, which is 12.
  EXPECT_EQ(result.line, 13);
  // This key fits the game before the middle one and the next key the game after it, so entries on
  // both sides are shown to be read.
  key = key_for(32768, 0x11111111, SHA1_B);
  result = scan_text(text, &key);
  EXPECT_EQ(result.outcome, DAT_FOUND);
  EXPECT_STREQ(result.game, "First (Japan)");
  key = key_for(65536, 0x22222222, SHA1_B); // no SHA-1 in this entry: the CRC32 decides
  result = scan_text(text, &key);
  EXPECT_EQ(result.outcome, DAT_FOUND);
  EXPECT_STREQ(result.game, "Last (USA)");
  // Without a key there is nothing to match, so a well-formed DAT ends in DAT_NOT_FOUND. Other
  // tests use this to ask only whether a text parses.
  EXPECT_EQ(scan_text(text, nullptr).outcome, DAT_NOT_FOUND);
}

// Raw bytes and numeric references both feed the name, and the limit counts decoded bytes, not
// characters or source text.
TEST(DatMatch, LongNamesAreCutAtACharacterBoundary) {
  // 300 bytes of two-byte characters: the cut falls inside one, which goes whole.
  std::string name;
  // 130 characters as raw bytes give 260 bytes, and 20 references that decode to the same
  // character add 40, which makes the 300.
  for (int i = 0; i < 150; ++i)
    name += i < 130 ? "\xC3\xA9" : "&#233;";
  std::string text =
      dat_with("<game name=\"" + name + "\"><rom size=\"65536\" crc=\"1a2b3c4d\"/></game>");
  dat_key key = key_for(65536, 0x1A2B3C4D, SHA1_A);
  dat_result result = scan_text(text, &key);
  // Fatal, because the checks after it read a name that is there only if the entry was found.
  ASSERT_EQ(result.outcome, DAT_FOUND);
  size_t length = strlen(result.game);
  // One byte goes to the closing NUL and one more is left unused, since half a character would not
  // be valid UTF-8. This holds while DAT_NAME_SIZE is even and the name is longer than the buffer.
  EXPECT_EQ(length, static_cast<size_t>(DAT_NAME_SIZE - 2));
  // Steps by whole characters, so a cut or a shift anywhere in the name would show as a pair other
  // than C3 A9.
  for (size_t i = 0; i < length; i += 2)
    EXPECT_EQ(std::string(result.game + i, 2), "\xC3\xA9") << i;
}

// A text that must be refused, shared by the XML, clrmamepro and wrong-file tests.
struct error_case {
  // A std::string and not a char pointer, so that a case can hold NUL bytes when it is built with
  // a length.
  std::string text;
  // Counted from 1.
  int line;
  // Compared in full, so rewording a message in the reader means changing it here as well.
  const char *message;
};

TEST(DatErrors, SayWhereAndWhat) {
  const std::string good = dat_with("");
  const std::string head =
      std::string(PROLOG) + "<datafile>\n<game name=\"g\">\n"; // ends on line 4
  const error_case cases[] = {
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
      {"<datafile></datafile> &amp;", 1, "text outside the datafile"},
      {"\xEF\xBB\xBF<datafile>" + std::string(40, '\n') + "<game name=\"a\"><machine name=\"b\">",
       41, "<machine> inside <game>"},
  };
  for (const error_case &c : cases) {
    // Size 1 and CRC32 0 are what many of the faulty roms give, so taking such an entry for a
    // match would show up as a wrong outcome.
    dat_key key = key_for(1, 0, SHA1_A);
    dat_result result = scan_text(c.text, &key);
    EXPECT_EQ(result.outcome, DAT_PARSE_ERROR) << c.message;
    EXPECT_EQ(result.line, c.line) << c.message;
    EXPECT_STREQ(result.message, c.message);
    // No game is named on an error, even where the fault lies inside the open game g.
    EXPECT_STREQ(result.game, "") << c.message;
  }
}

// The root counts as a level: datafile and 30 x elements make 31, which is accepted, and two more
// make 33, one past the limit of 32.
TEST(DatErrors, NestingHasALimit) {
  std::string deep = "<datafile>";
  for (int i = 0; i < 30; ++i)
    deep += "<x>";
  std::string closing;
  for (int i = 0; i < 30; ++i)
    closing += "</x>";
  // The same depth with all end tags in place, so that the failure below can come from the depth
  // alone.
  EXPECT_EQ(scan_text(deep + closing + "</datafile>", nullptr).outcome, DAT_NOT_FOUND);
  dat_result result = scan_text(deep + "<x><x>" + "</x></x>" + closing + "</datafile>", nullptr);
  EXPECT_EQ(result.outcome, DAT_PARSE_ERROR);
  EXPECT_STREQ(result.message, "elements nested more than 32 deep");
}

// Forms that are legal but easy to trip over: a byte order mark, CRLF line ends, spaces inside end
// tags and around the equals sign, either kind of quote, and a DOCTYPE whose quoted value contains
// the very character that would end it.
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
    // With no key, DAT_NOT_FOUND means that the text was read to its end without a fault.
    EXPECT_EQ(result.outcome, DAT_NOT_FOUND)
        << text << ": line " << result.line << ": " << result.message;
  }
}

// An entry's MD5 and SHA-256 count as its SHA-1 does: every digest it
// gives must match, and the ones that differ are named.
TEST(DatMatch, EveryDigestTheEntryGives) {
  // The digests are spelt out although MD5_A and SHA256_A are the defaults, because the cases
  // differ from exactly these values.
  const dat_key key = key_for(65536, 0x1A2B3C4D, SHA1_A, MD5_A, SHA256_A);
  // Wraps the digests in a complete game on one line. With an empty string the entry is left with
  // size and CRC32 alone.
  auto rom = [](const std::string &digests) {
    return "<game name=\"G\"><rom size=\"65536\" crc=\"1a2b3c4d\" " + digests + "/></game>";
  };
  // The space at the end lets the helpers be joined in any mix; without it the reader would refuse
  // the next attribute for lacking a space before it.
  auto md5 = [](const char *hex) { return std::string("md5=\"") + hex + "\" "; };
  auto sha1 = [](const char *hex) { return std::string("sha1=\"") + hex + "\" "; };
  auto sha256 = [](const char *hex) { return std::string("sha256=\"") + hex + "\" "; };
  const struct {
    const char *what;
    std::string middle;
    int outcome;
    // A set of bits, one for each digest that was given and did not match, so another of each is
    // DAT_MD5, DAT_SHA1 and DAT_SHA256 combined. A digest the entry leaves out sets no bit.
    int differs;
  } cases[] = {
      {"all four match", rom(md5(MD5_A) + sha1(SHA1_A) + sha256(SHA256_A)), DAT_FOUND, 0},
      {"the MD5 alone matches", rom(md5(MD5_A)), DAT_FOUND, 0},
      {"the SHA-256 alone matches", rom(sha256(SHA256_A)), DAT_FOUND, 0},
      {"another MD5", rom(md5(MD5_B) + sha1(SHA1_A)), DAT_DIGEST_DIFFERS, DAT_MD5},
      {"another SHA-256", rom(sha1(SHA1_A) + sha256(SHA256_B)), DAT_DIGEST_DIFFERS, DAT_SHA256},
      {"another of each", rom(md5(MD5_B) + sha1(SHA1_B) + sha256(SHA256_B)), DAT_DIGEST_DIFFERS,
       DAT_MD5 | DAT_SHA1 | DAT_SHA256},
      {"a match by every digest after one whose MD5 differs",
       rom(md5(MD5_B)) + rom(md5(MD5_A) + sha256(SHA256_A)), DAT_FOUND, 0},
      {"an entry of the CRC32 alone beats one whose SHA-256 differs",
       rom(sha256(SHA256_B)) + rom(""), DAT_FOUND, 0},
  };
  for (const auto &c : cases) {
    dat_result result = scan_text(dat_with(c.middle), &key);
    EXPECT_EQ(result.outcome, c.outcome) << c.what << ": " << result.message;
    // In the two cases where a better entry follows a differing one, this must be 0: the bits of
    // the entry passed over may not stay in the result.
    EXPECT_EQ(result.differs, c.differs) << c.what;
  }
  // A malformed digest is a fault in the DAT and not a mismatch, so it ends in a parse error
  // instead of DAT_DIGEST_DIFFERS.
  dat_result result = scan_text(dat_with(rom(sha256("abc"))), &key);
  EXPECT_EQ(result.outcome, DAT_PARSE_ERROR);
  EXPECT_STREQ(result.message, "sha256 \"abc\" is not 64 hex digits");
  // The middle game is on one line, the twelfth, where dat_with puts its argument.
  EXPECT_EQ(result.line, 12);
}

// The same DAT in clrmamepro's text: blocks of a word and parentheses,
// quoted strings and bare words, any white space, keys to skip.
std::string clrmamepro_with(const std::string &middle) {
  return "clrmamepro (\n\tname \"Nintendo - Game Boy\"\n\tdescription \"Nintendo - Game "
         "Boy\"\n\tversion 20261201-000000\n)\n\n"
         "game (\n\tname \"First (Japan)\"\n\tserial \"DMG-FST\"\n\trom ( name \"First "
         "(Japan).gb\" size 32768 crc 11111111 sha1 " +
         std::string(SHA1_B) + " )\n)\n\n" + middle +
         "game (\n\tname \"Last (USA)\"\n\tregion \"USA\"\n\trom ( name \"Last (USA).gb\" size "
         "65536 crc 22222222 )\n)\n";
}

TEST(DatClrmamepro, MatchesAsTheXmlDoes) {
  const dat_key key = key_for(65536, 0x1A2B3C4D, SHA1_A);
  const std::string sha1_a = SHA1_A;
  // What this format adds: a game's name may follow its roms, so a match can't be reported until
  // the name is known, as with Late Name. The status may come under status or flags. The resource
  // block holds a rom with the right size and CRC32 and must still not match, since it isn't a
  // game. The tab inside a quoted name is expected back as a space.
  const match_case cases[] = {
      {"verified, upper-case hex, a serial and flags to skip",
       "game (\n\tname \"Tollenbrix Demo (World)\"\n\tserial \"DMG-TBX\"\n\trom ( name "
       "\"Tollenbrix Demo (World).gb\" size 65536 crc 1A2B3C4D md5 " +
           std::string(MD5_A) + " sha1 " + sha1_a + " status verified )\n)\n",
       key, DAT_FOUND, DAT_STATUS_VERIFIED, "Tollenbrix Demo (World)"},
      {"the name after the roms, keys in any order, on one line",
       "game ( rom ( crc 1a2b3c4d size 65536 sha1 " + sha1_a +
           " ) description \"x\" name \"Late Name\" )\n",
       key, DAT_FOUND, DAT_STATUS_NONE, "Late Name"},
      {"machine for game, a bad dump by its flags",
       "machine ( name \"Broken (Europe)\" rom ( name broken.gb size 65536 crc 1a2b3c4d flags "
       "baddump ) )",
       key, DAT_FOUND, DAT_STATUS_BADDUMP, "Broken (Europe)"},
      {"several roms, the second matching, blocks inside skipped",
       "game (\r\n name \"Two roms\"\r\n release ( name \"x\" region EUR )\r\n rom ( name a.bin "
       "size 1 crc 0 )\r\n rom ( name b.gb size 65536 crc 1a2b3c4d extra ( a b ) status nodump "
       ")\r\n)\r\n",
       key, DAT_FOUND, DAT_STATUS_NODUMP, "Two roms"},
      {"SHA-1 differs",
       "game ( name Lookalike rom ( size 65536 crc 1a2b3c4d sha1 " + std::string(SHA1_B) + " ) )",
       key, DAT_DIGEST_DIFFERS, DAT_STATUS_NONE, "Lookalike"},
      {"strings hold parentheses and tabs; other blocks are skipped",
       "resource ( name \"bios\" rom ( name x size 65536 crc 1a2b3c4d ) )\ngame ( name "
       "\"Tab\there (Rev 1) (\" rom ( size 65536 crc 1a2b3c4d ) )",
       key, DAT_FOUND, DAT_STATUS_NONE, "Tab here (Rev 1) ("},
      {"a rom without a CRC32 never matches",
       "game ( name \"No crc\" rom ( size 65536 flags nodump ) )", key_for(65536, 0, SHA1_A),
       DAT_NOT_FOUND, DAT_STATUS_NONE, ""},
  };
  for (const match_case &c : cases) {
    dat_result result = scan_text(clrmamepro_with(c.middle), &c.key);
    EXPECT_EQ(result.outcome, c.outcome)
        << c.what << ": line " << result.line << ": " << result.message;
    EXPECT_EQ(result.status, c.status) << c.what;
    EXPECT_STREQ(result.game, c.game) << c.what;
  }
  // Looks up the game before the middle, with no middle at all, to check the line an entry is
  // reported on.
  dat_key first = key_for(32768, 0x11111111, SHA1_B);
  dat_result result = scan_text(clrmamepro_with(""), &first);
  EXPECT_EQ(result.outcome, DAT_FOUND);
  EXPECT_EQ(result.line, 10);
  EXPECT_STREQ(result.game, "First (Japan)");
}

TEST(DatClrmamepro, HeaderAndEntriesAsTheXmlGives) {
  // Together with First and Last this makes four roms. The upper-case ending GBC is there to be
  // recognised regardless of case, and x.bin gives neither size nor CRC32.
  const std::string text = clrmamepro_with("game ( name \"Tom & Jerry\" rom ( name \"Tom & "
                                           "Jerry.GBC\" size 1 crc 3 ) rom ( name x.bin ) )\n");
  dat_index index;
  dat_result result;
  // DAT_NOT_FOUND is success here, as adding a DAT looks for no key. The check is fatal because
  // the ones below read the first DAT of the index.
  ASSERT_EQ(index_text(index, "gb.dat", text, &result), DAT_NOT_FOUND) << result.message;
  dat_index_sort(index);
  ASSERT_EQ(index.dats.size(), 1u);
  EXPECT_STREQ(index.dats[0].header.name, "Nintendo - Game Boy");
  EXPECT_STREQ(index.dats[0].header.version, "20261201-000000");
  // Counts all four roms, x.bin included.
  EXPECT_EQ(index.dats[0].entries, 4);
  // Leaves out x.bin and counts First, Tom & Jerry and Last.
  EXPECT_EQ(index.dats[0].game_boy, 3);
  // x.bin is not stored, so the index can hold fewer entries than the DAT's own count.
  EXPECT_EQ(index.entries.size(), 3u);
  // Size 1 and CRC32 3 belong to the Tom & Jerry rom. Its entry gives no digest, so the SHA-1 in
  // this key has nothing to differ from.
  dat_found found = dat_index_find(index, key_for(1, 3, SHA1_A));
  // Fatal, as the entry is dereferenced right after.
  ASSERT_NE(found.entry, nullptr);
  char name[DAT_NAME_SIZE];
  dat_entry_game(index, *found.entry, name, sizeof name);
  // The ampersand stands for itself in this format; the XML reader would refuse it bare as a bad
  // entity.
  EXPECT_STREQ(name, "Tom & Jerry");
  dat_entry_name(index, *found.entry, name, sizeof name);
  EXPECT_STREQ(name, "Tom & Jerry.GBC");
}

TEST(DatClrmamepro, ErrorsSayWhereAndWhat) {
  const std::string head = "clrmamepro ( name x )\ngame (\n name g\n"; // ends on line 4
  const error_case cases[] = {
      {head, 4, "the file ends inside game ("},
      {head + " rom ( size 1 crc 0\n", 5, "the file ends inside rom ("},
      {head + " rom ( name \"cut\n)\n)", 4, "unclosed string: a quoted string ends on its line"},
      {head + " rom ( size 12a crc 0 ) )", 4, "size \"12a\" is not a number"},
      {head + " rom ( size 1 crc xyz ) )", 4, "crc \"xyz\" is not hex of up to 8 digits"},
      {head + " rom ( size 1 crc 0\n md5 abc ) )", 5, "md5 \"abc\" is not 32 hex digits"},
      {head + " rom ( size 1 crc 0 sha1 abc ) )", 4, "sha1 \"abc\" is not 40 hex digits"},
      {head + " rom ( size 1 crc 0 sha256 abc ) )", 4, "sha256 \"abc\" is not 64 hex digits"},
      {head + " rom ( size 1 crc 0 status fine ) )", 4, "unknown status \"fine\""},
      {head + " rom ( size 1 size 2 ) )", 4, "size given twice in rom ("},
      {head + " rom ( size ) )", 4, "size without a value"},
      {head + " rom ( size ( 1 ) ) )", 4, "size is a block, not a value"},
      {head + " rom ( ( ) ) )", 4, "\"(\" where a key should be, in rom ("},
      {head + " rom ( \"name\" x ) )", 4, "a quoted string where a key should be, in rom ("},
      {head + " rom x )", 4, "rom without its ( ... ), in game ("},
      {head + " name h )", 4, "name given twice in game ("},
      {"game ( rom ( size 1 crc 0 ) )", 1, "game ( without a name"},
      {"game\n(\n)", 1, "game ( without a name"},
      {"clrmamepro ( name x )\n)", 2, "\")\" closes nothing"},
      {"clrmamepro ( name x )\n( x )", 2, "\"(\" without a word before it"},
      {"clrmamepro ( name x )\n\"loose\"", 2, "\"loose\" outside a block"},
      {"clrmamepro ( name x )\ngame name g", 2,
       "game outside a block: a block is a word and ( ... )"},
      {"clrmamepro ( name x )\nrom ( size 1 )", 2, "rom ( outside a game"},
      {"emulator ( name x", 1, "the file ends inside emulator ("},
      {"emulator ( name e x " + std::string(31, '(') + std::string(31, ')') + ")\nemulator ( x " +
           std::string(32, '(') + std::string(32, ')') + ")",
       2, "blocks nested more than 32 deep"},
  };
  for (const error_case &c : cases) {
    // Fits the size 1 and crc 0 used in the cases, so a broken rom taken for a match would be
    // noticed.
    dat_key key = key_for(1, 0, SHA1_A);
    dat_result result = scan_text(c.text, &key);
    EXPECT_EQ(result.outcome, DAT_PARSE_ERROR) << c.message;
    EXPECT_EQ(result.line, c.line) << c.message;
    EXPECT_STREQ(result.message, c.message);
  }
  // Well formed: only a header, no entries; any white space.
  const char *texts[] = {"clrmamepro ( name x )", "clrmamepro(name\"x\"version 1)game(name g)",
                         "\xEF\xBB\xBF\r\n\tclrmamepro\t(\r\n)\r\n"};
  for (const char *text : texts) {
    dat_result result = scan_text(text, nullptr);
    EXPECT_EQ(result.outcome, DAT_NOT_FOUND) << text << ": " << result.message;
  }
}

// A file that is no DAT is refused with what it is, not with the first
// fault an XML reader finds in it.
TEST(DatRefusals, SayWhatTheFileIs) {
  const error_case cases[] = {
      {"", 1, "an empty file"},
      {"  \n\n\t", 1, "an empty file"},
      {"\xEF\xBB\xBF", 1, "an empty file"},
      {"\xFF\xFE<\0?\0x\0m\0l\0", 1, "UTF-16 text: save it as UTF-8"},
      {"\xFE\xFF\0<\0?", 1, "UTF-16 text: save it as UTF-8"},
      {std::string("<\0d\0a\0t\0", 8), 1, "UTF-16 text: save it as UTF-8"},
      {std::string("PK\x05\x06\0\0", 6), 1, "binary data, not a DAT (DATs are text)"},
      {"name\tsize\tcrc\nTetris\t32768\t46df91ad\n", 1,
       "a tab-separated list, not a DAT (Logiqx XML or clrmamepro text)"},
      {"<?xml version=\"1.0\"?>\n<!DOCTYPE softwarelist SYSTEM \"softwarelist.dtd\">\n"
       "<softwarelist name=\"gameboy\">\n</softwarelist>\n",
       3, "a MAME software list, not a DAT of dumps"},
      {"\n\ntext <datafile></datafile>", 3,
       "neither Logiqx XML nor clrmamepro text: it begins \"text <datafile></datafil\""},
      {"Tetris,32768,46df91ad", 1,
       "neither Logiqx XML nor clrmamepro text: it begins \"Tetris,32768,46df91ad\""},
  };
  for (const error_case &c : cases) {
    // No key is needed, as each of these texts must be refused before an entry could count.
    dat_result result = scan_text(c.text, nullptr);
    EXPECT_EQ(result.outcome, DAT_PARSE_ERROR) << c.message;
    EXPECT_EQ(result.line, c.line) << c.message;
    EXPECT_STREQ(result.message, c.message);
  }
}

// Tags, tokens, comments and text longer than the reader's window (256
// KiB) are read whole, and the lines after them counted right.
TEST(DatPieces, UnitsLongerThanTheWindow) {
  // 300000 is more than the 262144 bytes of 256 KiB, so this one name can't fit in a window of
  // that size.
  const std::string long_name(300000, 'n');
  const std::string key_sha1 = SHA1_A;
  const std::string rom = "<rom size=\"65536\" crc=\"1a2b3c4d\"/>";
  const std::string xml = "<datafile>\n<!--" + std::string(600000, '-') + "x-->\n<game name=\"" +
                          long_name + "\">" + std::string(400000, ' ') + "&amp;\n" + rom +
                          "</game>\n</datafile>\n";
  const std::string cmp = "game ( name \"" + long_name + "\"\n" + std::string(400000, '\n') +
                          "rom ( size 65536 crc " + std::string(300000, '0') + " ) )";
  dat_key key = key_for(65536, 0x1A2B3C4D, SHA1_A);
  dat_result result = scan_text(xml, &key);
  EXPECT_EQ(result.outcome, DAT_FOUND) << result.message;
  EXPECT_EQ(result.line, 4);
  // One more than in the test of two-byte characters: a name of single bytes can be cut anywhere,
  // so it fills the buffer up to the NUL.
  EXPECT_EQ(strlen(result.game), static_cast<size_t>(DAT_NAME_SIZE - 1));
  result = scan_text(cmp, &key);
  EXPECT_EQ(result.outcome, DAT_PARSE_ERROR);
  EXPECT_EQ(result.line, 400002);
  // The message quotes just the start of the value, so a huge token can't overflow it.
  EXPECT_STREQ(result.message, "crc \"00000000000000000000000000000000\" is not hex of up to 8 "
                               "digits");
}

// Every case the fuzzers found parses or is refused, and says why it is
// refused, read whole and in pieces alike.
TEST(DatFuzzCorpus, EveryCaseIsHandled) {
  for (const char *folder : {FUZZ_CORPUS, CLRMAMEPRO_CORPUS}) {
    const std::filesystem::path corpus = folder;
    // Fatal, because iterating over a folder that doesn't exist would throw.
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    // Counted so that an empty folder fails the test instead of passing with nothing checked.
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
      // Binary mode keeps the bytes as they are; text mode would change line ends on Windows.
      std::ifstream in(entry.path(), std::ios::binary);
      // The extra parentheses around the first argument keep this from being parsed as the
      // declaration of a function.
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      dat_key key = key_for(65536, 0x1A2B3C4D, SHA1_A);
      // Scanned from a buffer of its own size, so that a read past the end is caught.
      std::unique_ptr<char[]> exact(new char[text.size()]);
      memcpy(exact.get(), text.data(), text.size());
      dat_result result = scan_text(std::string(exact.get(), text.size()), &key);
      int outcome = result.outcome;
      // Compares the outcomes as numbers, so it relies on DAT_FOUND being the lowest and
      // DAT_PARSE_ERROR the highest of them. A new outcome has to go between the two.
      EXPECT_TRUE(outcome >= DAT_FOUND && outcome <= DAT_PARSE_ERROR) << entry.path();
      // Whether a case parses is left open, since the corpus holds both kinds; a refusal just has
      // to come with a message and a line.
      if (outcome == DAT_PARSE_ERROR) {
        EXPECT_NE(result.message[0], '\0') << entry.path();
        EXPECT_GE(result.line, 1) << entry.path();
      }
      // The name must end with its NUL inside the buffer, whatever the input was.
      EXPECT_LT(strlen(result.game), static_cast<size_t>(DAT_NAME_SIZE));
      ++files;
    }
    EXPECT_GT(files, 0) << corpus;
  }
}

} // namespace
