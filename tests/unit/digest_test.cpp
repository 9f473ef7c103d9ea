// SPDX-License-Identifier: MIT
// CRC32, MD5, SHA-1 and SHA-256 against the published vectors, the four in
// one pass as each alone, and lengths past 4 GiB.
#include "digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <zlib.h>

namespace {

// Checks the digest functions against fixed answers and then against each other. CRC-32 and SHA-1
// are compared first with known values, then digest_all's MD5 and SHA-256 with theirs, while its
// CRC-32 and SHA-1 must equal what the single functions return. The stream calls (begin, add, end)
// are in turn held to digest_all's result. A fault in a single function can therefore show up in
// the later tests as well.
struct vector_case {
  std::string input;
  uint32_t crc;
  const char *sha1;
};

std::string sha1_hex(const unsigned char *data, size_t size) {
  unsigned char sha1[SHA1_SIZE];
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function that
  // returns a string cannot do.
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

std::string hex_of(const unsigned char *bytes, size_t size) {
  // One character more than the digits, for the NUL that digest_hex writes; the resize below drops
  // it again. An MD5 of 16 bytes takes 33 characters here and returns 32.
  std::string hex(2 * size + 1, '\0');
  digest_hex(bytes, size, &hex[0]);
  hex.resize(2 * size);
  return hex;
}

TEST(Digest, Md5AndSha256Vectors) {
  const struct {
    std::string input;
    const char *md5;
    const char *sha256;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "8215ef0796a20bcaaae116d3876c664a",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto &c : cases) {
    digests d;
    // Fatal on failure, since d is not initialised and the comparisons below would read it.
    ASSERT_EQ(digest_all(bytes(c.input), c.input.size(), &d), 0);
    EXPECT_EQ(hex_of(d.md5, MD5_SIZE), c.md5) << c.input.substr(0, 20);
    EXPECT_EQ(hex_of(d.sha256, SHA256_SIZE), c.sha256) << c.input.substr(0, 20);
    EXPECT_EQ(hex_of(d.sha1, SHA1_SIZE), sha1_hex(bytes(c.input), c.input.size()));
    EXPECT_EQ(d.crc32, digest_crc32(bytes(c.input), c.input.size()));
  }
}

// The four digests of bytes fed in pieces of any size are those of the whole.
TEST(Digest, FourInOnePassOverPieces) {
  std::string data;
  // Seven times i repeats in its low byte every 256 bytes; the shifted term adds one every 512, so
  // equal blocks do not follow each other throughout. Byte 0 is 0, while byte 512 is 3584 + 1,
  // which is 1 in the low byte.
  for (int i = 0; i < 200000; ++i)
    data += static_cast<char>(i * 7 + (i >> 9));
  digests whole;
  ASSERT_EQ(digest_all(bytes(data), data.size(), &whole), 0);
  // MD5, SHA-1 and SHA-256 work on 64-byte blocks: 63 makes pieces straddle them, 64 lands on
  // their edges, and 1 fills them byte by byte. With 65536 the fourth and last piece is the odd
  // 3392 bytes.
  for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{65536}}) {
    digest_stream *stream = digest_begin();
    ASSERT_NE(stream, nullptr);
    for (size_t at = 0; at < data.size(); at += piece)
      ASSERT_EQ(digest_add(stream, bytes(data) + at, std::min(piece, data.size() - at)), 0);
    digests pieces;
    ASSERT_EQ(digest_end(stream, &pieces), 0);
    EXPECT_EQ(memcmp(&pieces, &whole, sizeof whole), 0) << piece;
  }
}

TEST(Digest, HexIsLowerCaseAndTwoDigitsPerByte) {
  const unsigned char data[] = {0x00, 0x0F, 0xA0, 0xFF, 0x5C};
  char hex[2 * sizeof data + 1];
  // Filled with a letter that is no hex digit, so the string ends after ten digits only if
  // digest_hex writes the NUL itself.
  memset(hex, 'x', sizeof hex);
  digest_hex(data, sizeof data, hex);
  EXPECT_STREQ(hex, "000fa0ff5c");
  // No bytes must still give a terminated string: the digits of the call before are in the buffer
  // and would show.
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
  // Both inputs are zero bytes throughout, so the length alone tells them apart; a length cut to
  // 32 bits would make the two results equal.
  EXPECT_NE(expected, digest_crc32(data, 3));
  EXPECT_NE(sha1_hex(data, size), sha1_hex(data, 3));
  EXPECT_EQ(munmap(map, size), 0);
}

} // namespace
