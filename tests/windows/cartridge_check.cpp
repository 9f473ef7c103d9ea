// SPDX-License-Identifier: MIT
// The cartridge library and the verify check as built for Windows, run under
// Wine by the native test run: SHA-1 through CNG, CRC32 through the static
// zlib, file reading and the 64-bit sizes of the blocks by mingw-w64's stdio.
// Prints each failed check and returns 1 when there was one.
#include "cartridge_header.h"
#include "digest.h"
#include "verify.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const char *what) {
  if (!ok) {
    printf("FAILED: %s\n", what);
    ++failures;
  }
}

std::string sha1_hex(const std::string &input) {
  unsigned char sha1[SHA1_SIZE];
  if (digest_sha1(reinterpret_cast<const unsigned char *>(input.data()), input.size(), sha1) != 0)
    return "failed";
  char hex[SHA1_HEX_SIZE];
  digest_hex(sha1, SHA1_SIZE, hex);
  return hex;
}

} // namespace

int main() {
  check(sha1_hex("") == "da39a3ee5e6b4b0d3255bfef95601890afd80709", "SHA-1 of nothing");
  check(sha1_hex("abc") == "a9993e364706816aba3e25717850c26c9cd0d89d", "SHA-1 of abc");
  check(sha1_hex(std::string(1000000, 'a')) == "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
        "SHA-1 of a million a");
  check(digest_crc32(reinterpret_cast<const unsigned char *>("123456789"), 9) == 0xCBF43926u,
        "CRC32 of 123456789");

  std::vector<unsigned char> rom(65536);
  for (size_t i = 0; i < rom.size(); ++i)
    rom[i] = static_cast<unsigned char>(i * 7 + (i >> 8));
  cartridge_write_header(rom.data(), rom.size(), "TOLLENBRIX DEMO", 3, 1, 2);
  verify_result good = verify_image("demo.gb", rom.data(), rom.size(), VERIFY_AS_NAMED, nullptr);
  check(verify_status(good) == 0, "a good dump");
  std::string text = verify_block(good);
  check(text.find("\nFile size... 65536 bytes, as the header says\n") != std::string::npos,
        "the size line");
  check(text.find("\nGood dump\n") != std::string::npos, "the verdict");
  // The header's size is a 64-bit number on every platform.
  rom[HEADER_ROM_SIZE] = 8;
  cartridge_seal(rom.data(), rom.size());
  verify_result cut = verify_image("short.gb", rom.data(), rom.size(), VERIFY_AS_NAMED, nullptr);
  check(verify_status(cut) == 1, "a short dump");
  check(verify_block(cut).find("\nFile size... 65536 bytes, short of the 8388608 the header "
                               "says\n") != std::string::npos,
        "the short size line");
  rom[HEADER_ROM_SIZE] = 1;
  cartridge_seal(rom.data(), rom.size());

  // A file that is there and one that is not: the status is the worst.
  const char *path = "cartridge-check.gb";
  FILE *f = fopen(path, "wb");
  check(f != nullptr && fwrite(rom.data(), 1, rom.size(), f) == rom.size() && fclose(f) == 0,
        "writing a ROM file");
  check(verify_status(verify_path(path, VERIFY_AS_NAMED, nullptr)) == 0, "a good file");
  check(verify_status(verify_path("cartridge-check-missing.gb", VERIFY_AS_NAMED, nullptr)) == 2,
        "a missing file");
  remove(path);

  if (failures == 0) printf("all checks passed\n");
  return failures == 0 ? 0 : 1;
}
