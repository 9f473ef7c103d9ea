// SPDX-License-Identifier: MIT
// CRC32 and SHA-1 against the published vectors, and lengths past 4 GiB.
#include "digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/mman.h>
#include <zlib.h>

namespace {

struct vector_case {
  std::string input;
  uint32_t crc;
  const char *sha1;
};

std::string sha1_hex(const unsigned char *data, size_t size) {
  unsigned char sha1[SHA1_SIZE];
  EXPECT_EQ(digest_sha1(data, size, sha1), 0);
  char hex[SHA1_HEX_SIZE];
  digest_hex(sha1, SHA1_SIZE, hex);
  return hex;
}

const unsigned char *bytes(const std::string &s) {
  return reinterpret_cast<const unsigned char *>(s.data());
}

TEST(Digest, KnownVectors) {
  const vector_case cases[] = {
      {"", 0x00000000, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", 0x352441C2, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"123456789", 0xCBF43926, "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 0x171A3F5F,
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
       "mnopqrsmnopqrstnopqrstu",
       0x191F3349, "a49b2446a02c645bf419f995b67091253a04a259"},
      {std::string(1000000, 'a'), 0xDC25BFBC, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const vector_case &c : cases) {
    EXPECT_EQ(digest_crc32(bytes(c.input), c.input.size()), c.crc) << c.input.substr(0, 20);
    EXPECT_EQ(sha1_hex(bytes(c.input), c.input.size()), c.sha1) << c.input.substr(0, 20);
  }
  // The empty input may come without any buffer at all.
  EXPECT_EQ(digest_crc32(nullptr, 0), 0u);
  EXPECT_EQ(sha1_hex(nullptr, 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Digest, HexIsLowerCaseAndTwoDigitsPerByte) {
  const unsigned char data[] = {0x00, 0x0F, 0xA0, 0xFF, 0x5C};
  char hex[2 * sizeof data + 1];
  memset(hex, 'x', sizeof hex);
  digest_hex(data, sizeof data, hex);
  EXPECT_STREQ(hex, "000fa0ff5c");
  digest_hex(data, 0, hex);
  EXPECT_STREQ(hex, "");
}

// Past 4 GiB a 32-bit length would wrap: 2^32 + 3 bytes must not digest as 3.
// The zero pages are never written, so they cost no memory.
TEST(Digest, LengthsPast4GiB) {
  if (sizeof(size_t) < 8) GTEST_SKIP() << "no 64-bit sizes here";
  const size_t size = (size_t{1} << 32) + 3;
  void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) GTEST_SKIP() << "cannot map 4 GiB here";
  const unsigned char *data = static_cast<const unsigned char *>(map);
  // zlib's crc32_z takes the whole length at once.
  uint32_t expected = static_cast<uint32_t>(crc32_z(0, data, size));
  EXPECT_EQ(digest_crc32(data, size), expected);
  EXPECT_NE(expected, digest_crc32(data, 3));
  EXPECT_NE(sha1_hex(data, size), sha1_hex(data, 3));
  EXPECT_EQ(munmap(map, size), 0);
}

} // namespace
