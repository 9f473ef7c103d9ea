// SPDX-License-Identifier: MIT
// The verify check: crafted images against their whole block and status,
// files read in blocks, and the collection, the DATs and the exit status of
// the verify verb.
#include "verify.h"

#include "cartridge_header.h"
#include "check_pool.h"
#include "digest.h"
#include "documents.h"
#include "verbs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

typedef std::vector<unsigned char> image;

// A linear congruential generator modulo 2^32, where the unsigned wrap is the modulus. The top
// byte is taken because the low byte of such a generator repeats every 256 steps, and a repeating
// pattern could set off the loop check in images meant to pass it. The same seed gives the same
// bytes, so a shorter pattern is the beginning of a longer one.
image pattern(size_t size, uint32_t seed) {
  image data(size);
  uint32_t x = seed;
  for (unsigned char &b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<unsigned char>(x >> 24);
  }
  return data;
}

// The demo cartridge's header over a pattern: MBC1+RAM+BATTERY, 64 KiB, 8 KiB.
image cartridge(size_t size = 65536, int rom_code = 1, const char *title = "TOLLENBRIX DEMO") {
  // The size and the ROM code are independent, so a case can make a file that disagrees with its
  // own header: code 1 says 65536 bytes and code 2 says 131072, whatever size was asked for. The
  // pattern comes first, since the header is written over its start. The image must be large
  // enough to hold a whole header.
  image rom = pattern(size, 0x7011e5u);
  cartridge_write_header(rom.data(), rom.size(), title, 3, rom_code, 2);
  return rom;
}

// Stores a global checksum that fits the image again, after a change the case is not about.
void fix_global(image &rom) {
  // The checksum is stored high byte first: 0x1234 goes in as 0x12 and then 0x34. The sum leaves
  // out its own two bytes, so the old values there do not matter. Call this after the last other
  // change to the image, or the sum is stale again.
  int global = cartridge_global_checksum(rom.data(), rom.size());
  rom[HEADER_GLOBAL_CHECKSUM] = static_cast<unsigned char>(global >> 8);
  rom[HEADER_GLOBAL_CHECKSUM + 1] = static_cast<unsigned char>(global);
}

// The digest lines of a block.
std::string digest_lines(const image &data) {
  // The expected digests come from the digest functions themselves, so a comparison with these
  // lines proves which bytes verify hashed and how it printed them, not that the algorithms are
  // right.
  digests d;
  EXPECT_EQ(digest_all(data.data(), data.size(), &d), 0);
  char md5[MD5_HEX_SIZE], sha1[SHA1_HEX_SIZE], sha256[SHA256_HEX_SIZE];
  digest_hex(d.md5, MD5_SIZE, md5);
  digest_hex(d.sha1, SHA1_SIZE, sha1);
  digest_hex(d.sha256, SHA256_SIZE, sha256);
  // The four lines take 18, 40, 50 and 76 characters, 184 in all with their newlines, so 256
  // leaves room for the terminator. A fifth digest would need this sum done again, as snprintf
  // cuts a longer text short without failing.
  char line[256];
  snprintf(line, sizeof line, "CRC32... %08X\nMD5... %s\nSHA-1... %s\nSHA-256... %s\n",
           static_cast<unsigned>(d.crc32), md5, sha1, sha256);
  return line;
}

// An index of one DAT, read from text and named test.dat.
dat_index index_of(const std::string &text) {
  dat_index index;
  dat_result result;
  // This input only points at the caller's text, so the text has to stay alive while it is read.
  // DAT_NOT_FOUND is the result expected of a DAT that reads well here; with any other result the
  // reader's message is printed.
  dat_text whole = {text.data(), text.size()};
  EXPECT_EQ(dat_index_add(index, "test.dat", dat_text_input(&whole), text.size(), &result),
            DAT_NOT_FOUND)
      << result.message;
  // Sorting comes after the last add and before the index is handed out for look-ups.
  dat_index_sort(index);
  return index;
}

// Checks an image as verify checks a file of that name; returns its block.
std::string run_verify_rom(const char *name, const image &data, const std::string *dat,
                           int *status) {
  // A null DAT and a DAT without a matching entry are different cases. Null passes no index, and
  // the block then has no database line; a DAT that lacks the image still passes an index, and the
  // block says that it was not found.
  dat_index index;
  if (dat != nullptr) index = index_of(*dat);
  verify_result r = verify_image(name, data.data(), data.size(), VERIFY_AS_NAMED,
                                 dat != nullptr ? &index : nullptr);
  *status = verify_status(r);
  return verify_block(r);
}

const char HEAD[] = "Game title... TOLLENBRIX DEMO\nMBC type... MBC1+RAM+BATTERY\n";
// Kept apart from HEAD so that a case with another ROM code can give its own size lines and still
// share the title and type.
const char SIZES_64K[] = "ROM size... 64KByte (4 banks)\nRAM size... 8 KBytes\n";
const char LOGO_OK[] = "Boot logo... OK\n";

struct rom_case {
  const char *name;
  // A function rather than a finished image, so each image is built only when its case runs. The
  // makers that capture the good image do so by reference, so it must outlive the table.
  std::function<image()> make;
  std::string lines; // the block between the name line and the digests
  std::string verdict;
  int status;
};

// Each case's block is compared as a whole string, so an extra line, a missing one or a changed
// order fails as surely as a wrong verdict. Most cases change one thing and repair what that
// change would upset elsewhere, so that the verdict names just the fault meant.
TEST(VerifyRom, CraftedImages) {
  const image good = cartridge();
  char header_ok[64], global_ok[64];
  snprintf(header_ok, sizeof header_ok, "Header checksum... OK (0x%02X)\n", good[0x14D]);
  snprintf(global_ok, sizeof global_ok, "Global checksum... OK (0x%04X)\n",
           good[0x14E] << 8 | good[0x14F]);
  const std::string checks = std::string(LOGO_OK) + header_ok + global_ok;
  const std::string head = std::string(HEAD) + SIZES_64K;

  // Text in braces stands for what is known only once the image is built. {H} and {G} become whole
  // OK lines, {Gx} a whole line for a differing global checksum, and the others bare hex numbers
  // within a line. The loop below fills them in.
  const rom_case cases[] = {
      {"good.gb", [&] { return good; },
       head + "File size... 65536 bytes, as the header says\n" + checks, "Good dump\n", 0},
      {"header-off-by-one.gb",
       [&] {
         // The stored header checksum is raised by one, and 0xFF would wrap to 0x00. That byte is
         // itself part of the global sum, so without the repair the verdict would name the global
         // checksum too.
         image rom = good;
         rom[0x14D] = static_cast<unsigned char>(rom[0x14D] + 1);
         fix_global(rom);
         return rom;
       },
       head + "File size... 65536 bytes, as the header says\n" + LOGO_OK +
           "Header checksum... differs: computed 0x{h}, stored 0x{H+1}\n{G}",
       "Bad dump: header checksum differs\n", 1},
      {"global-off.gb",
       [&] {
         // One bit of the stored checksum's low byte is flipped and deliberately not repaired. The
         // data stays as it was, so the computed value is still the good image's.
         image rom = good;
         rom[0x14F] ^= 0x01;
         return rom;
       },
       head + "File size... 65536 bytes, as the header says\n" + LOGO_OK + header_ok +
           "Global checksum... differs: computed 0x{g}, stored 0x{G^1}\n",
       "Doubtful dump: global checksum differs (the console never checks it)\n", 1},
      {"logo-flipped.gb",
       [&] {
         // Offset 0x110 lies in the boot logo, which the header checksum does not cover, so that
         // line stays OK. The global sum does cover it and has to be stored again.
         image rom = good;
         rom[0x110] ^= 0x80;
         fix_global(rom);
         return rom;
       },
       head + "File size... 65536 bytes, as the header says\n" +
           "Boot logo... differs from the one the console checks\n" + header_ok + "{G}",
       "Bad dump: boot logo differs\n", 1},
      {"short.gb", [&] { return cartridge(65536, 2); },
       std::string(HEAD) + "ROM size... 128KByte (8 banks)\nRAM size... 8 KBytes\n" +
           "File size... 65536 bytes, short of the 131072 the header says\n" + LOGO_OK + "{H}{G}",
       "Bad dump: short dump\n", 1},
      {"overdump.gb",
       [&] {
         // The copy is taken from the good image, not from the vector being grown, because
         // inserting a vector's own range into itself is undefined. The first header is untouched,
         // so its header checksum still fits, while the global sum now counts the data twice.
         image rom = good;
         rom.insert(rom.end(), good.begin(), good.end());
         return rom;
       },
       head + "File size... 131072 bytes, more than the 65536 the header says\n" +
           "Loop... the data repeats after 65536 bytes: an overdump, or a reader that lost its "
           "banking\n" +
           LOGO_OK + header_ok + "{Gx}",
       "Bad dump: the data repeats after 65536 bytes, global checksum differs (the console "
       "never checks it)\n",
       1},
      {"lost-banking.gb",
       [&] {
         // Bank 0 over and over, its header with the checksum of the whole cartridge.
         image rom = cartridge(131072, 2);
         // The first 65536 bytes are laid over the second half, after the checksum was computed
         // for the whole pattern. The size then agrees with the header, and only the repetition
         // and the global checksum give the image away.
         std::copy(rom.begin(), rom.begin() + 65536, rom.begin() + 65536);
         return rom;
       },
       std::string(HEAD) + "ROM size... 128KByte (8 banks)\nRAM size... 8 KBytes\n" +
           "File size... 131072 bytes, as the header says\n" +
           "Loop... the data repeats after 65536 bytes: an overdump, or a reader that lost its "
           "banking\n" +
           LOGO_OK + "{H}{Gx}",
       "Bad dump: the data repeats after 65536 bytes, global checksum differs (the console "
       "never checks it)\n",
       1},
      {"longer.gb",
       [&] {
         // 98304 bytes are 32768 more than the header says. The checksums were written over the
         // full length and the pattern does not repeat, so length is the only complaint and the
         // dump is doubtful rather than bad.
         image rom = cartridge(98304);
         return rom;
       },
       head + "File size... 98304 bytes, more than the 65536 the header says\n" + LOGO_OK +
           "{H}{G}",
       "Doubtful dump: longer than the header says\n", 1},
      {"unknown-size.gb", [&] { return cartridge(65536, 0x20); },
       std::string(HEAD) + "ROM size... unknown (0x20)\nRAM size... 8 KBytes\n" +
           "File size... 65536 bytes; the header's ROM size is unknown\n" + LOGO_OK + "{H}{G}",
       "Doubtful dump: unknown ROM size in the header\n", 1},
      {"colour.gbc",
       [&] {
         // A title of 15 characters runs right up to the colour flag at 0x143, so this checks that
         // the flag is not printed as a sixteenth. The flag is set after the header was written
         // and changes both sums, hence the sealing afterwards.
         image rom = cartridge(65536, 1, "ABCDEFGHIJKLMNO");
         rom[HEADER_COLOUR_FLAG] = 0x80;
         cartridge_seal(rom.data(), rom.size());
         return rom;
       },
       std::string("Game title... ABCDEFGHIJKLMNO\nMBC type... MBC1+RAM+BATTERY\n") + SIZES_64K +
           "File size... 65536 bytes, as the header says\n" + LOGO_OK + "{H}{G}",
       "Good dump\n", 0},
  };
  for (const rom_case &c : cases) {
    image rom = c.make();
    // The checksum lines of the image itself, where the case leaves them to it.
    char line[96];
    std::string lines = c.lines;
    // Replaces the first occurrence of a mark and does nothing where a case has none, so every
    // mark can be offered to every case. The closing brace is part of the mark, which keeps {G}
    // from matching the start of {Gx} or {G^1}.
    auto put = [&lines](const char *mark, const char *text) {
      size_t at = lines.find(mark);
      if (at != std::string::npos) lines.replace(at, strlen(mark), text);
    };
    snprintf(line, sizeof line, "Header checksum... OK (0x%02X)\n", rom[0x14D]);
    put("{H}", line);
    snprintf(line, sizeof line, "Global checksum... OK (0x%04X)\n", rom[0x14E] << 8 | rom[0x14F]);
    put("{G}", line);
    // Summed here by hand so that the differing cases do not lean on the function under test. The
    // two checksum bytes count as zero. The largest image summed is 131072 bytes, at most
    // 33423360, so the sum cannot overflow before it is cut to 16 bits.
    unsigned sum = 0; // the global sum as the console's makers define it
    for (size_t i = 0; i < rom.size(); ++i)
      sum += i == 0x14E || i == 0x14F ? 0 : rom[i];
    snprintf(line, sizeof line, "Global checksum... differs: computed 0x%04X, stored 0x%04X\n",
             sum & 0xFFFF, rom[0x14E] << 8 | rom[0x14F]);
    put("{Gx}", line);
    snprintf(line, sizeof line, "%02X", rom[0x14D]);
    put("{H+1}", line);
    // The computed values are read from the good image, because neither checksum covers its own
    // bytes: changing only the stored value leaves the computed one alone. With a good header byte
    // of 0x5A the line would read computed 0x5A, stored 0x5B.
    snprintf(line, sizeof line, "%02X", good[0x14D]);
    put("{h}", line);
    snprintf(line, sizeof line, "%04X", good[0x14E] << 8 | good[0x14F]);
    put("{g}", line);
    snprintf(line, sizeof line, "%04X", rom[0x14E] << 8 | rom[0x14F]);
    put("{G^1}", line);

    // Starts at a value that no case expects, so a status left unset would show.
    int status = -1;
    std::string text = run_verify_rom(c.name, rom, nullptr, &status);
    EXPECT_EQ(text, std::string(c.name) + "\n" + lines + digest_lines(rom) + c.verdict) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
  }
}

TEST(VerifyRom, FilesThatAreNoRomOrNoWholeRom) {
  struct case_ {
    const char *name;
    // HEADER_END is 336, so HEADER_END - 1 is the longest file that is still too short to hold a
    // header. The same 335 bytes appear as a save and as a ROM to show that the kind asked for
    // decides, not the contents alone.
    size_t size;
    const char *size_words;
    const char *verdict;
    int status;
  } cases[] = {
      {"header-less.gb", HEADER_END - 1, "", "Not checked as a ROM: a save file\n", 0},
      {"header-less.gb", HEADER_END - 1, ", shorter than a cartridge header (336 bytes)",
       "Bad dump: shorter than a cartridge header\n", 1},
      {"empty.gb", 0, ", shorter than a cartridge header (336 bytes)",
       "Bad dump: shorter than a cartridge header\n", 1},
      {"EMPTY.GBC", 0, ", shorter than a cartridge header (336 bytes)",
       "Bad dump: shorter than a cartridge header\n", 1},
      {"short.bin", 100, "", "Not checked as a ROM: shorter than a cartridge header (336 bytes)\n",
       0},
      {"game.sav", 65536, "", "Not checked as a ROM: a save file\n", 0},
      {"GAME.SAV", 8192, "", "Not checked as a ROM: a save file\n", 0},
      {"dir.sav/Game.Sav", 512, "", "Not checked as a ROM: a save file\n", 0},
      {".sav", 512, "", "Not checked as a ROM: a save file\n", 0},
  };
  // Passing a DAT makes the point testable: if a save or a short file were looked up, a database
  // line would turn up in the block and the comparison would fail.
  const std::string dat = "<datafile/>"; // only a ROM is looked up
  bool first = true;
  for (const case_ &c : cases) {
    // The image is built with room for a whole header and then cut, since writing a header into
    // 100 or 0 bytes would run past the end. A save of 8192 bytes keeps its valid header, so its
    // name alone is what stops the ROM checks.
    image data = cartridge(c.size < size_t{HEADER_END} ? size_t{HEADER_END} : c.size);
    data.resize(c.size);
    int status = -1;
    // The first case is named as a ROM but taken as a save, as dump-save takes its file.
    std::string text;
    if (first) {
      verify_result r = verify_image(c.name, data.data(), data.size(), VERIFY_AS_SAVE, nullptr);
      text = verify_block(r);
      status = verify_status(r);
      first = false;
    } else {
      text = run_verify_rom(c.name, data, &dat, &status);
    }
    EXPECT_EQ(text, std::string(c.name) + "\nFile size... " + std::to_string(c.size) + " bytes" +
                        c.size_words + "\n" + digest_lines(data) + c.verdict);
    EXPECT_EQ(status, c.status) << c.name;
  }
  // A whole header is enough to be checked as a ROM.
  int header_only = -1;
  // At exactly 336 bytes the header can be read, and it still says 65536. The file is therefore
  // judged a short dump with status 1, not a file without a header.
  image rom = cartridge(65536);
  rom.resize(HEADER_END);
  std::string block = run_verify_rom("header-only.gb", rom, nullptr, &header_only);
  EXPECT_NE(block.find("\nFile size... 336 bytes, short of the 65536 the header says\n"),
            std::string::npos)
      << block;
  EXPECT_EQ(header_only, 1);
  // ".sav" must be the ending, not a part of the name.
  int status = -1;
  std::string text = run_verify_rom("game.sav.gb", cartridge(), nullptr, &status);
  EXPECT_NE(text.find("Good dump\n"), std::string::npos);
}

std::string hex_sha1(const image &rom) {
  unsigned char sha1[SHA1_SIZE];
  digest_sha1(rom.data(), rom.size(), sha1);
  char hex[SHA1_HEX_SIZE];
  digest_hex(sha1, SHA1_SIZE, hex);
  return hex;
}

std::string crc_hex(const image &rom) {
  // Eight digits and the terminator. The digits are lower case here and upper case in the printed
  // block, so a look-up that compared the printed text would miss these entries.
  char hex[9];
  snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(digest_crc32(rom.data(), rom.size())));
  return hex;
}

std::string entry(const char *name, const image &rom, const char *sha1, const char *status,
                  const std::string &more = "") {
  // The name goes into the XML as it stands, so a caller escapes it: "Tom &amp; Jerry" is passed
  // in and "Tom & Jerry" is expected back. The extra attributes are pasted straight after the
  // CRC's closing quote and must begin with a space. A null SHA-1 or status leaves that attribute
  // out.
  std::string text = std::string("<game name=\"") + name + "\"><rom name=\"x.gb\" size=\"" +
                     std::to_string(rom.size()) + "\" crc=\"" + crc_hex(rom) + "\"" + more;
  if (sha1 != nullptr) text += std::string(" sha1=\"") + sha1 + "\"";
  if (status != nullptr) text += std::string(" status=\"") + status + "\"";
  return text + "/></game>\n";
}

// The md5 and sha256 attributes of an image, as a DAT gives them.
std::string digests_of(const image &rom) {
  digests d;
  EXPECT_EQ(digest_all(rom.data(), rom.size(), &d), 0);
  char md5[MD5_HEX_SIZE], sha256[SHA256_HEX_SIZE];
  digest_hex(d.md5, MD5_SIZE, md5);
  digest_hex(d.sha256, SHA256_SIZE, sha256);
  // Begins with a space so that it can be passed as the extra attributes of an entry. The SHA-1 is
  // missing on purpose: an entry takes it as an argument of its own, and an attribute given twice
  // is not well-formed XML.
  return std::string(" md5=\"") + md5 + "\" sha256=\"" + sha256 + "\"";
}

struct dat_case {
  const char *what;
  // Left empty, it tells the loop to build a DAT around the image actually checked.
  std::string dat;
  bool global_off;
  std::string database;
  std::string verdict;
  int status;
};

TEST(VerifyRom, WithADat) {
  const image good = cartridge();
  image global_off = good;
  global_off[0x14F] ^= 1;
  const std::string sha1 = hex_sha1(good);
  // Forty hex digits, the length of a SHA-1. The cases cut it to 32 for an MD5 and add 24 more to
  // reach the 64 of a SHA-256, so each wrong digest is well formed and differs only in value.
  const std::string other = "89abcdef0123456789abcdef0123456789abcdef";
  // An unrelated entry stands first, so a match has to be found by size and CRC32 and not by being
  // the only one. The closing tag is left to each case.
  const std::string open = "<datafile>\n<game name=\"Else\"><rom size=\"1\" crc=\"0\"/></game>\n";
  const dat_case cases[] = {
      {"verified",
       open + entry("Tollenbrix Demo (World)", good, sha1.c_str(), "verified") + "</datafile>",
       false, "Database... Tollenbrix Demo (World) [verified]\nDAT... test.dat\n", "Good dump\n",
       0},
      {"no status, no SHA-1",
       open + entry("Tom &amp; Jerry", good, nullptr, nullptr) + "</datafile>", false,
       "Database... Tom & Jerry\nDAT... test.dat\n", "Good dump\n", 0},
      {"bad dump", open + entry("Broken", good, sha1.c_str(), "baddump") + "</datafile>", false,
       "Database... Broken [bad dump]\nDAT... test.dat\n",
       "Bad dump: the database lists it as a bad dump\n", 1},
      {"no dump", open + entry("Missing", good, nullptr, "nodump") + "</datafile>", false,
       "Database... Missing [no dump]\nDAT... test.dat\n",
       "Doubtful dump: the database has no good dump of it\n", 1},
      {"SHA-1 differs", open + entry("Lookalike", good, other.c_str(), "verified") + "</datafile>",
       false, "Database... Lookalike has this size and CRC32, but another SHA-1\nDAT... test.dat\n",
       "Doubtful dump: SHA-1 differs from the database's\n", 1},
      {"another MD5, the SHA-1 the same",
       open +
           entry("Broken DAT", good, sha1.c_str(), nullptr,
                 " md5=\"" + other.substr(0, 32) + "\"") +
           "</datafile>",
       false, "Database... Broken DAT has this size and CRC32, but another MD5\nDAT... test.dat\n",
       "Doubtful dump: MD5 differs from the database's\n", 1},
      {"another MD5 and SHA-256",
       open +
           entry("Lookalike", good, nullptr, nullptr,
                 " md5=\"" + other.substr(0, 32) + "\" sha256=\"" + other + other.substr(0, 24) +
                     "\"") +
           "</datafile>",
       false,
       "Database... Lookalike has this size and CRC32, but another MD5 and SHA-256\nDAT... "
       "test.dat\n",
       "Doubtful dump: MD5 and SHA-256 differ from the database's\n", 1},
      {"every digest the same",
       open + entry("All Four", good, sha1.c_str(), "verified", digests_of(good)) + "</datafile>",
       false, "Database... All Four [verified]\nDAT... test.dat\n", "Good dump\n", 0},
      {"homebrew: not there, its checksums good", open + "</datafile>", false,
       "Database... not found: no entry has this size and CRC32\n",
       "Good checksums; not in the database\n", 0},
      {"not there, and a checksum that fails", open + "</datafile>", true,
       "Database... not found: no entry has this size and CRC32\n",
       "Doubtful dump: global checksum differs (the console never checks it), not in the "
       "database\n",
       1},
      {"a known cartridge that fails the global checksum", "", true,
       "Database... Odd (World) [verified]\nDAT... test.dat\n",
       "Good dump: the database has the same bytes (global checksum differs (the console never "
       "checks it))\n",
       0},
  };
  for (const dat_case &c : cases) {
    const image &rom = c.global_off ? global_off : good;
    // The entry must carry the CRC32 and SHA-1 of the image with the altered checksum, or it would
    // not match. That is the case where a verified entry outweighs a failed global checksum.
    std::string dat =
        c.dat.empty()
            ? open + entry("Odd (World)", rom, hex_sha1(rom).c_str(), "verified") + "</datafile>"
            : c.dat;
    int status = -1;
    std::string text = run_verify_rom("demo.gb", rom, &dat, &status);
    size_t at = text.find("SHA-256... ");
    ASSERT_NE(at, std::string::npos) << c.what << "\n" << text;
    // Only what follows the SHA-256 line is compared, since the lines before it are covered by the
    // crafted images. The assertion above stops the test first if that line is missing, as the cut
    // would then start at the wrong place.
    std::string tail = text.substr(text.find('\n', at) + 1);
    EXPECT_EQ(tail, c.database + c.verdict) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
  }
}

// Files in a folder of their own, removed at the end.
class VerifyFiles : public testing::Test {
protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the folder's real name over the X characters in
    // place.
    char pattern_path[] = "/tmp/tollenbrix-verify-XXXXXX";
    ASSERT_NE(mkdtemp(pattern_path), nullptr);
    dir = pattern_path;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string write(const char *name, const void *data, size_t size) {
    std::string path = dir + "/" + name;
    // The name may contain folders, such as roms/a/c.GBC, and those are made as needed.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE *f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      // An empty image may have a null data pointer, so nothing is handed to fwrite for it;
      // opening the file has already created it empty.
      if (size > 0) {
        EXPECT_EQ(fwrite(data, 1, size, f), size);
      }
      EXPECT_EQ(fclose(f), 0);
    }
    return path;
  }
  std::string write(const char *name, const std::string &text) {
    return write(name, text.data(), text.size());
  }
  std::string write(const char *name, const image &data) {
    return write(name, data.data(), data.size());
  }
  // Runs the verify verb (with the DAT given, else none) and keeps what it
  // printed on stdout and stderr.
  int run(std::vector<std::string> paths, const std::string *dat) {
    verify_request request = {};
    request.paths = paths;
    request.dats.none = dat == nullptr;
    if (dat != nullptr) request.dats.files = {*dat};
    // Both streams are captured before the verb runs and collected after it, so out and err hold
    // the latest run only. A test has to check them before it calls run again.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = verb_verify(request, false);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return status;
  }
  std::string dir;
  std::string out, err;
};

// The exit status is the worst of the files': 0 when good or not checked as a ROM, 1 when doubtful
// or bad, 2 when unreadable. The runs also pin down the layout, with one blank line between blocks
// and a summary only when there are several files.
TEST_F(VerifyFiles, BlocksApartAndTheWorstStatus) {
  std::string good = write("good.gb", cartridge());
  image off = cartridge();
  off[0x14F] ^= 1;
  std::string doubtful = write("off.gb", off);
  std::string save = write("game.sav", pattern(8192, 5));
  std::string missing = dir + "/missing.gb";

  // One file: its block alone, without a summary.
  EXPECT_EQ(run({good}, nullptr), 0);
  EXPECT_EQ(out.substr(0, good.size() + 1), good + "\n");
  EXPECT_NE(out.find("\nGood dump\n"), std::string::npos);
  EXPECT_EQ(out.back(), '\n');
  EXPECT_NE(out.substr(out.size() - 2), "\n\n");
  EXPECT_EQ(out.find("1 file"), std::string::npos);
  EXPECT_EQ(err, "");

  EXPECT_EQ(run({good, doubtful, save}, nullptr), 1);
  EXPECT_NE(out.find("Good dump\n\n" + doubtful + "\n"), std::string::npos);
  EXPECT_NE(out.find("Doubtful dump: global checksum differs (the console never checks it)\n\n" +
                     save + "\n"),
            std::string::npos);
  EXPECT_NE(out.find("Not checked as a ROM: a save file\n\n3 files: 1 good, 1 doubtful, 0 bad, 0 "
                     "unreadable, 1 not checked as ROMs\n"),
            std::string::npos)
      << out;

  // The unreadable file comes first to show that its status 2 is not lowered by the files after
  // it. It is reported on stderr alone, so stdout opens with the next file's block and no blank
  // line ahead of it, yet the summary still counts it.
  EXPECT_EQ(run({missing, good, doubtful}, nullptr), 2);
  EXPECT_EQ(err, "tollenbrix: cannot read " + missing + ": No such file or directory\n");
  EXPECT_EQ(out.substr(0, good.size() + 1), good + "\n");
  EXPECT_NE(out.find("Good dump\n\n" + doubtful + "\n"), std::string::npos);
  EXPECT_NE(out.find("\n\n3 files: 1 good, 1 doubtful, 0 bad, 1 unreadable\n"), std::string::npos);

  EXPECT_EQ(run({}, nullptr), 0);
  EXPECT_EQ(out, "");
}

TEST_F(VerifyFiles, AFolderIsWalkedForDumpsAndSaves) {
  image rom = cartridge();
  write("roms/b.gb", rom);
  write("roms/a/c.GBC", rom);
  write("roms/a/c.sav", pattern(8192, 5));
  write("roms/notes.txt", "not a dump");
  write("roms/short.gb", image(10));
  write("roms/z/empty.gbc", image());
  std::string named = write("notes.txt", "a file named is checked whatever it is called");
  // A link to a file is that file; a link to a folder, which could loop, is not walked.
  std::string outside = write("outside.gb", rom);
  ASSERT_EQ(symlink(outside.c_str(), (dir + "/roms/linked.gb").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/roms").c_str(), (dir + "/roms/a/loop").c_str()), 0);
  // A link that leads nowhere is passed over quietly: it is neither in the expected list nor on
  // stderr.
  ASSERT_EQ(symlink((dir + "/nothing.gb").c_str(), (dir + "/roms/dangling.gb").c_str()), 0);
  EXPECT_EQ(run({dir + "/roms", named}, nullptr), 1);
  std::vector<std::string> heads;
  size_t at = 0;
  // Collects the first line of each block by jumping from one blank line to the next. The summary
  // also follows a blank line, so it ends up as the last head.
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    heads.push_back(out.substr(at, end - at));
    size_t gap = out.find("\n\n", end);
    if (gap == std::string::npos) break;
    at = gap + 2;
  }
  // The folder's files come in path order, with subfolders in their place, and then the file named
  // on its own. The three good ones are c.GBC, b.gb and the link; the two bad ones are the
  // ten-byte and the empty file; the save and the text file are not checked as ROMs.
  const std::vector<std::string> expected = {
      dir + "/roms/a/c.GBC",
      dir + "/roms/a/c.sav",
      dir + "/roms/b.gb",
      dir + "/roms/linked.gb",
      dir + "/roms/short.gb",
      dir + "/roms/z/empty.gbc",
      named,
      "7 files: 3 good, 0 doubtful, 2 bad, 0 unreadable, 2 not checked as ROMs"};
  EXPECT_EQ(heads, expected) << out;
  EXPECT_EQ(err, "");
}

TEST_F(VerifyFiles, TheDatIsReadAndCheckedFirst) {
  image rom = cartridge();
  std::string good = write("good.gb", rom);
  std::string dat_text = "<datafile>\n" +
                         entry("Tollenbrix Demo (World)", rom, hex_sha1(rom).c_str(), "verified") +
                         "</datafile>\n";
  std::string dat = write("gb.dat", dat_text);
  EXPECT_EQ(run({good}, &dat), 0);
  EXPECT_NE(
      out.find("\nDatabase... Tollenbrix Demo (World) [verified]\nDAT... " + dat + "\nGood dump\n"),
      std::string::npos)
      << out;
  EXPECT_EQ(err, "");

  std::string missing = dir + "/none.dat";
  EXPECT_EQ(run({good}, &missing), 2);
  EXPECT_EQ(err, "tollenbrix: cannot read " + missing + ": No such file or directory\n");
  EXPECT_EQ(out, "");

  // Dropping the last five characters, "ile>" and the newline, leaves "</dataf" on the third line,
  // which is the very text and line number the message must give.
  std::string truncated = write("cut.dat", dat_text.substr(0, dat_text.size() - 5));
  EXPECT_EQ(run({good, dir + "/missing.gb"}, &truncated), 2);
  EXPECT_EQ(err, "tollenbrix: " + truncated + ": line 3: unclosed end tag </dataf\n");
  EXPECT_EQ(out, "");

  // A file that cannot be read waits for the DAT to be checked, and is never named.
  EXPECT_EQ(run({dir + "/missing.gb", good}, &truncated), 2);
  EXPECT_EQ(err, "tollenbrix: " + truncated + ": line 3: unclosed end tag </dataf\n");
  EXPECT_EQ(out, "");
  std::string save = write("game.sav", pattern(8192, 5));
  EXPECT_EQ(run({save}, &truncated), 2);
  EXPECT_EQ(err, "tollenbrix: " + truncated + ": line 3: unclosed end tag </dataf\n");
  EXPECT_EQ(out, "");
  // The DAT is read even when there is nothing to check, so a broken one fails with status 2 where
  // an empty list without a DAT gives 0.
  EXPECT_EQ(run({}, &truncated), 2);
  EXPECT_EQ(out, "");

  std::string empty = write("empty.dat", std::string());
  EXPECT_EQ(run({good}, &empty), 2);
  EXPECT_EQ(err, "tollenbrix: " + empty + ": line 1: an empty file\n");
  EXPECT_EQ(out, "");
}

// A file is read in blocks: what is kept of it is bounded, what is hashed is all of it.
TEST_F(VerifyFiles, ReadInBlocksAndHashedWhole) {
  const size_t largest = verify_largest_rom();
  EXPECT_EQ(largest, size_t{8} << 20);
  // Each file is checked from disk and from memory, and the two must agree on reasons and verdict.
  // The sizes sit at the limits: 8388608 bytes is the largest ROM exactly, 77881 is no round
  // number of banks, and 70000 past the largest is too big for any cartridge but not for a save.
  struct case_ {
    const char *name;
    image data;
    int kind, size_check, global;
  } cases[] = {
      {"big.gb", cartridge(largest, 8), VERIFY_ROM, SIZE_AS_HEADER, CHECK_OK},
      {"odd.gb", cartridge(65536 + 12345), VERIFY_ROM, SIZE_LONGER, CHECK_OK},
      {"over.gb", cartridge(largest + 70000, 8), VERIFY_ROM, SIZE_OVER_ANY, CHECK_NOT_RUN},
      {"over.sav", pattern(largest + 70000, 3), VERIFY_SAVE, SIZE_AS_HEADER, CHECK_NOT_RUN},
  };
  for (const case_ &c : cases) {
    std::string path = write(c.name, c.data);
    verify_result from_file = verify_path(path.c_str(), VERIFY_AS_NAMED, nullptr);
    verify_result from_memory =
        verify_image(path.c_str(), c.data.data(), c.data.size(), VERIFY_AS_NAMED, nullptr);
    EXPECT_EQ(from_file.kind, c.kind) << c.name;
    EXPECT_EQ(from_file.size, c.data.size()) << c.name;
    // The digests are compared with those of the full data, so a file longer than what is kept in
    // memory must still be hashed to its end. The global checksum of such a file is expected not
    // to have run.
    EXPECT_EQ(from_file.crc32, digest_crc32(c.data.data(), c.data.size())) << c.name;
    EXPECT_STREQ(from_file.sha1, hex_sha1(c.data).c_str()) << c.name;
    EXPECT_EQ(from_file.global_checksum, c.global) << c.name;
    if (c.kind == VERIFY_ROM) {
      EXPECT_EQ(from_file.size_check, c.size_check) << c.name;
    }
    EXPECT_EQ(from_file.reasons, from_memory.reasons) << c.name;
    EXPECT_EQ(from_file.verdict, from_memory.verdict) << c.name;
  }
  verify_result over = verify_path((dir + "/over.gb").c_str(), VERIFY_AS_NAMED, nullptr);
  EXPECT_EQ(over.verdict, VERDICT_BAD);
  EXPECT_EQ(over.reasons, std::vector<std::string>{"larger than any cartridge"});
}

// How many threads the refusing starter gives before it refuses.
size_t threads_given = 0;

// Stands in for the thread starter and fails as pthread_create does when the system has no thread
// to give. The count is a plain variable, so it must be called from one thread at a time, and each
// pool needs the count set afresh.
int refusing_starter(pthread_t *thread, void *(*run)(void *), void *context) {
  if (threads_given == 0) return EAGAIN;
  --threads_given;
  return start_thread(thread, run, context);
}

// A pool that gets fewer threads than it asks for, or none, still gives
// every file's check, in the files' order, as one thread would.
TEST_F(VerifyFiles, APoolRefusedThreadsChecksEveryFileInOrder) {
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) {
    std::string name = "game " + std::to_string(i) + (i % 3 == 0 ? ".sav" : ".gb");
    // Each file has a length of its own, from 32768 up in steps of 512, so a result handed out for
    // the wrong file would show in its SHA-256.
    paths.push_back(write(name.c_str(), cartridge(32768 + 512 * static_cast<size_t>(i), 0)));
  }
  // An unreadable file among the others must keep its place in the order as well. The entry marked
  // false below is one not to be read ahead, and taking it must give its check all the same.
  paths.insert(paths.begin() + 7, dir + "/missing.gb");
  std::vector<bool> ahead(paths.size(), true);
  ahead[3] = false;
  for (size_t given : {0, 1, 3, 8}) {
    threads_given = given;
    check_pool pool(paths, ahead, 8, refusing_starter);
    EXPECT_EQ(pool.threads(), given) << given;
    for (size_t i = 0; i < paths.size(); ++i) {
      // The reference is a plain read of the same path on this thread, made anew for each count of
      // threads, from none at all to the full eight.
      verify_read alone = verify_read_path(paths[i].c_str(), VERIFY_AS_NAMED);
      verify_read pooled = pool.take(i, paths[i]);
      EXPECT_EQ(pooled.result.name, paths[i]) << given;
      EXPECT_EQ(pooled.result.kind, alone.result.kind) << paths[i];
      EXPECT_STREQ(pooled.result.sha256, alone.result.sha256) << paths[i];
      EXPECT_EQ(pooled.result.reasons, alone.result.reasons) << paths[i];
    }
  }
}

// The threads read at most POOL_WINDOW files ahead of the taking: the
// files after those are read only once the first are taken, here after
// every file was removed. The wait is a hundred times what reading the
// window's small files takes.
TEST_F(VerifyFiles, APoolReadsAtMostItsWindowAhead) {
  std::vector<std::string> paths;
  for (int i = 0; i < POOL_WINDOW + 20; ++i)
    paths.push_back(write(("f" + std::to_string(i) + ".sav").c_str(), "x"));
  check_pool pool(paths, std::vector<bool>(paths.size(), true), 4);
  ASSERT_EQ(pool.threads(), 4u);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  for (const std::string &path : paths)
    ASSERT_EQ(remove(path.c_str()), 0);
  size_t read = 0;
  // With the files gone, a readable result can only come from a read made before the removal. The
  // test is exact in both directions: all the files in the window must have been read by then, and
  // not one after it.
  for (size_t i = 0; i < paths.size(); ++i) {
    bool readable = pool.take(i, paths[i]).result.kind != VERIFY_UNREADABLE;
    EXPECT_EQ(readable, i < POOL_WINDOW) << i;
    read += readable;
  }
  EXPECT_EQ(read, size_t{POOL_WINDOW});
}

// A pool dropped before its files are taken (the DATs could not be read,
// say) stops its threads, though they wait for room in a full window: the
// job ends, it does not hang.
TEST_F(VerifyFiles, APoolDroppedUntakenStopsItsThreads) {
  std::vector<std::string> paths;
  for (int i = 0; i < POOL_WINDOW + 20; ++i)
    paths.push_back(write(("g" + std::to_string(i) + ".sav").c_str(), "x"));
  // Once with nothing taken, and once with five taken so that the window has moved on. The pool is
  // destroyed at the end of each round, and the test passes by getting past that point.
  for (size_t taken : {0, 5}) {
    check_pool pool(paths, std::vector<bool>(paths.size(), true), 4);
    for (size_t i = 0; i < taken; ++i)
      EXPECT_EQ(pool.take(i, paths[i]).result.name, paths[i]);
    // Time for the threads to fill the window and wait for room.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

// The verb writes the JSON document a file at a time; what it writes is
// the document made whole from the same outcome.
// A front end's Stop, raised once some files are checked: the verify ends
// before the next, says so, fails, and keeps the files checked (on a pool
// of many threads and on the taker's alone).
TEST_F(VerifyFiles, AStopEndsBeforeTheNextFile) {
  // The numbers run from 100 to 139, all of three digits, so the order of the names is the order
  // of the numbers and the last file checked can be worked out.
  for (int i = 0; i < 40; ++i)
    write(("f" + std::to_string(100 + i) + ".sav").c_str(), pattern(64, i));
  struct stopper : job_events {
    std::atomic<bool> cancel{false};
    size_t after = 0, told = 0;
    // The stop is raised from inside the report of a file, which fixes the moment exactly whatever
    // the number of threads. The flag is atomic because it may be read on another thread than the
    // one that sets it.
    void file_checked(const verify_result &, size_t done, size_t) override {
      ++told;
      if (done == after) cancel = true;
    }
  };
  for (size_t threads : {size_t{1}, size_t{8}}) {
    for (size_t after : {size_t{0}, size_t{1}, size_t{17}, size_t{39}}) {
      stopper events;
      events.after = after;
      // No file is ever reported as number 0, so for that case the flag has to be up before the
      // run begins.
      events.cancel = after == 0;
      job_context context{events, events.cancel, {}};
      verify_request request = {};
      request.paths = {dir};
      request.dats.none = true;
      request.threads = threads;
      request.keep_files = true;
      verify_outcome stopped = run_verify(request, context);
      std::string what = std::to_string(threads) + " threads, " + std::to_string(after);
      EXPECT_EQ(stopped.status, EXIT_FAILED) << what;
      EXPECT_EQ(stopped.said, std::vector<std::string>{"stopped as asked, after " +
                                                       std::to_string(after) + " of 40 files"})
          << what;
      // The tally, the reports and the files kept must agree, so a file that a pool's thread had
      // read ahead but that was not yet taken may not be counted.
      EXPECT_EQ(stopped.tally.files, after) << what;
      EXPECT_EQ(events.told, after) << what;
      ASSERT_EQ(stopped.files.size(), after) << what;
      if (after > 0) {
        // After 17 files the last is f116, as the first is f100. The check is skipped for 0, where
        // there is no last element to look at.
        EXPECT_EQ(stopped.files.back().name, dir + "/f" + std::to_string(99 + after) + ".sav")
            << what;
      }
    }
  }
}

TEST_F(VerifyFiles, TheDocumentWrittenAsFilesComeIsTheWholeOne) {
  image rom = cartridge();
  std::string good = write("good.gb", rom);
  image off = cartridge();
  off[0x14F] ^= 1;
  std::string doubtful = write("off.gb", off);
  std::string save = write("game.sav", pattern(8192, 5));
  std::string dat =
      write("gb.dat", "<datafile>\n" +
                          entry("Tollenbrix Demo (World)", rom, hex_sha1(rom).c_str(), "verified") +
                          "</datafile>\n");
  struct case_ {
    const char *what;
    std::vector<std::string> paths;
    bool dat;
    std::string logo;
  } cases[] = {
      {"one file", {good}, false, ""},
      {"a collection and a DAT", {dir, dir + "/missing.gb"}, true, ""},
      {"an unreadable file first", {dir + "/missing.gb", save, doubtful}, true, ""},
      {"the boot logo drawn", {good}, true, dir + "/logo.png"},
  };
  // The same request runs twice, first through the verb, which prints its JSON, and then as a job
  // whose outcome is turned into a document in one go. The texts must match to the byte, also
  // where the first file is unreadable or a logo is drawn.
  for (const case_ &c : cases) {
    verify_request request = {};
    request.paths = c.paths;
    request.dats.none = !c.dat;
    if (c.dat) request.dats.files = {dat};
    request.logo = c.logo;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    verb_verify(request, true);
    std::string streamed = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // The first run's picture is removed so that the second run starts from the same folder and
    // has to draw it again at the same path.
    if (!c.logo.empty()) std::filesystem::remove(c.logo);
    job_events quiet;
    std::atomic<bool> never(false);
    job_context context{quiet, never, {}};
    // Set only for the second run: the whole document is made from the outcome, which therefore
    // has to keep every file's result.
    request.keep_files = true;
    verify_outcome whole = run_verify(request, context);
    EXPECT_EQ(streamed, json_text(verify_document(whole))) << c.what;
    EXPECT_EQ(whole.logo, c.logo) << c.what;
    if (!c.logo.empty()) std::filesystem::remove(c.logo);
  }
}

} // namespace
