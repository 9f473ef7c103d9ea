// The cartridge library and the verify check as built for Windows, run under
// Wine by the native test run: SHA-1 through CNG, CRC32 through the static
// zlib, file reading and the printing of 64-bit sizes by mingw-w64's stdio.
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

std::string read_back(FILE *f) {
  std::string text;
  rewind(f);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
    text.append(buffer, n);
  return text;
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
  FILE *out = tmpfile();
  check(out != nullptr, "a temporary file");
  if (out != nullptr) {
    check(verify_rom("demo.gb", rom.data(), rom.size(), nullptr, out) == 0, "a good dump");
    std::string text = read_back(out);
    check(text.find("\nFile size... 65536 bytes, as the header says\n") != std::string::npos,
          "the size line");
    check(text.find("\nGood dump\n") != std::string::npos, "the verdict");
    fclose(out);
  }
  // The header's size is a 64-bit number on every platform.
  rom[HEADER_ROM_SIZE] = 8;
  cartridge_seal(rom.data(), rom.size());
  out = tmpfile();
  if (out != nullptr) {
    check(verify_rom("short.gb", rom.data(), rom.size(), nullptr, out) == 1, "a short dump");
    check(
        read_back(out).find("\nFile size... 65536 bytes, short of the 8388608 the header says\n") !=
            std::string::npos,
        "the short size line");
    fclose(out);
  }
  rom[HEADER_ROM_SIZE] = 1;
  cartridge_seal(rom.data(), rom.size());

  // A file that is there and one that is not: the status is the worst.
  const char *path = "cartridge-check.gb";
  FILE *f = fopen(path, "wb");
  check(f != nullptr && fwrite(rom.data(), 1, rom.size(), f) == rom.size() && fclose(f) == 0,
        "writing a ROM file");
  const char *paths[] = {path, "cartridge-check-missing.gb"};
  check(verify_files(paths, 1, nullptr) == 0, "verify_files on a good file");
  check(verify_files(paths, 2, nullptr) == 2, "verify_files with a missing file");
  remove(path);

  if (failures == 0) printf("all checks passed\n");
  return failures == 0 ? 0 : 1;
}
