// SPDX-License-Identifier: MIT
// CRC32 through zlib, the four digests in one pass over the platform's
// hashes, and the hex form, shared by every platform.
#include "digest.h"

#include <cstring>
#include <new>
#include <zlib.h>

namespace {

// zlib takes a uInt length, which is 32 bits even where size_t is 64.
const size_t PIECE = size_t{1} << 30;

} // namespace

// Values other than HASH_MD5 and HASH_SHA1 count as SHA-256, with no range check.
size_t hash_size(int algorithm) {
  switch (algorithm) {
  case HASH_MD5:
    return MD5_SIZE;
  case HASH_SHA1:
    return SHA1_SIZE;
  default:
    return SHA256_SIZE;
  }
}

// zlib's crc32 resumes from an earlier sum, so where the bytes are split does not change the
// result: 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB. A size of 0 returns crc as it came.
uint32_t digest_crc32_add(uint32_t crc, const unsigned char *data, size_t size) {
  uLong sum = crc;
  while (size > 0) {
    size_t piece = size < PIECE ? size : PIECE;
    sum = crc32(sum, data, static_cast<uInt>(piece));
    data += piece;
    size -= piece;
  }
  return static_cast<uint32_t>(sum);
}

uint32_t digest_crc32(const unsigned char *data, size_t size) {
  return digest_crc32_add(0, data, size);
}

struct digest_stream {
  uint32_t crc32;
  hash_stream *hashes[HASH_ALGORITHMS];
  bool failed; // a hash could not be started or fed
};

digest_stream *digest_begin() {
  // The parentheses zero the new stream: the CRC32 must start at 0, and a null hash marks one that
  // never started.
  digest_stream *stream = new (std::nothrow) digest_stream();
  if (stream == nullptr) return nullptr;
  bool started = true;
  for (int a = 0; a < HASH_ALGORITHMS; ++a) {
    stream->hashes[a] = hash_begin(a);
    started = started && stream->hashes[a] != nullptr;
  }
  if (started) return stream;
  // digest_end frees the hashes that did start along with the stream; its digests are of no use
  // here.
  digests ignored;
  (void)digest_end(stream, &ignored);
  return nullptr;
}

int digest_add(digest_stream *stream, const unsigned char *data, size_t size) {
  stream->crc32 = digest_crc32_add(stream->crc32, data, size);
  // One hash failing does not stop the others from being fed. The failure sticks, so later calls
  // return -1 too.
  for (hash_stream *hash : stream->hashes) {
    if (hash_add(hash, data, size) != 0) stream->failed = true;
  }
  return stream->failed ? -1 : 0;
}

int digest_end(digest_stream *stream, digests *out) {
  out->crc32 = stream->crc32;
  // Indexed by hash_algorithm, so the order must be that of the enum.
  unsigned char *places[HASH_ALGORITHMS] = {out->md5, out->sha1, out->sha256};
  bool failed = stream->failed;
  for (int a = 0; a < HASH_ALGORITHMS; ++a) {
    // The null test comes first to keep hash_end off a hash that never started. The loop runs on
    // after a failure because hash_end is what frees each hash.
    if (stream->hashes[a] == nullptr || hash_end(stream->hashes[a], places[a]) != 0) failed = true;
  }
  delete stream;
  // One failed hash clears everything, the CRC32 included, so no partial set gets out.
  if (failed) memset(out, 0, sizeof *out);
  return failed ? -1 : 0;
}

int digest_all(const unsigned char *data, size_t size, digests *out) {
  digest_stream *stream = digest_begin();
  if (stream == nullptr) {
    memset(out, 0, sizeof *out);
    return -1;
  }
  (void)digest_add(stream, data, size);
  return digest_end(stream, out);
}

int digest_sha1(const unsigned char *data, size_t size, unsigned char *out) {
  hash_stream *stream = hash_begin(HASH_SHA1);
  if (stream == nullptr) {
    memset(out, 0, SHA1_SIZE);
    return -1;
  }
  int added = hash_add(stream, data, size);
  // Called even after a failed hash_add, since it frees the stream. It may then succeed over
  // incomplete input, which is why out is cleared below.
  int ended = hash_end(stream, out);
  if (added != 0) memset(out, 0, SHA1_SIZE);
  return added == 0 && ended == 0 ? 0 : -1;
}

// The high four bits come first: 0xA5 gives "a5". A size of 0 writes the NUL alone.
void digest_hex(const unsigned char *bytes, size_t size, char *out) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  out[2 * size] = '\0';
}
