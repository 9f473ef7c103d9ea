// SPDX-License-Identifier: MIT
// The cartridge library and the verify check as built for Windows, run under
// Wine by the native test run: MD5, SHA-1 and SHA-256 through CNG, CRC32
// through the static zlib, file reading and the 64-bit sizes of the blocks
// by mingw-w64's stdio.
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

// The MD5 and SHA-256 of input, as hex, from the four digests in one pass.
std::string md5_sha256(const std::string &input) {
  digests d;
  if (digest_all(reinterpret_cast<const unsigned char *>(input.data()), input.size(), &d) != 0)
    return "failed";
  char md5[MD5_HEX_SIZE], sha256[SHA256_HEX_SIZE];
  digest_hex(d.md5, MD5_SIZE, md5);
  digest_hex(d.sha256, SHA256_SIZE, sha256);
  return std::string(md5) + " " + sha256;
}

} // namespace

int main() {
  check(sha1_hex("") == "da39a3ee5e6b4b0d3255bfef95601890afd80709", "SHA-1 of nothing");
  check(sha1_hex("abc") == "a9993e364706816aba3e25717850c26c9cd0d89d", "SHA-1 of abc");
  check(sha1_hex(std::string(1000000, 'a')) == "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
        "SHA-1 of a million a");
  check(digest_crc32(reinterpret_cast<const unsigned char *>("123456789"), 9) == 0xCBF43926u,
        "CRC32 of 123456789");
  check(md5_sha256("") == "d41d8cd98f00b204e9800998ecf8427e "
                          "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
        "MD5 and SHA-256 of nothing");
  check(md5_sha256("abc") == "900150983cd24fb0d6963f7d28e17f72 "
                             "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
        "MD5 and SHA-256 of abc");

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
