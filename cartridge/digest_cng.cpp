// SPDX-License-Identifier: MIT
// SHA-1 through Windows' Cryptography API: Next Generation (bcrypt.dll).
#include "digest.h"

#include <cstring>
#include <new>
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

namespace {

// BCryptHashData takes a ULONG length.
const size_t HASH_PIECE = size_t{1} << 30;

// Room for the hash object; Windows 7 wants it from the caller. SHA-1's is
// a few hundred bytes.
enum { HASH_OBJECT_ROOM = 1024 };

bool ok(NTSTATUS status) { return status >= 0; }

} // namespace

struct sha1_stream {
  BCRYPT_ALG_HANDLE algorithm;
  BCRYPT_HASH_HANDLE hash;
  alignas(16) unsigned char object[HASH_OBJECT_ROOM];
};

sha1_stream *digest_sha1_begin() {
  sha1_stream *stream = new (std::nothrow) sha1_stream();
  if (stream == nullptr) return nullptr;
  if (!ok(BCryptOpenAlgorithmProvider(&stream->algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0))) {
    delete stream;
    return nullptr;
  }
  DWORD object_size = 0;
  DWORD length_size = 0;
  DWORD hash_size = 0;
  if (ok(BCryptGetProperty(stream->algorithm, BCRYPT_OBJECT_LENGTH,
                           reinterpret_cast<PUCHAR>(&object_size), sizeof object_size, &length_size,
                           0)) &&
      ok(BCryptGetProperty(stream->algorithm, BCRYPT_HASH_LENGTH,
                           reinterpret_cast<PUCHAR>(&hash_size), sizeof hash_size, &length_size,
                           0)) &&
      object_size <= HASH_OBJECT_ROOM && hash_size == SHA1_SIZE &&
      ok(BCryptCreateHash(stream->algorithm, &stream->hash, stream->object, object_size, nullptr, 0,
                          0))) {
    return stream;
  }
  (void)BCryptCloseAlgorithmProvider(stream->algorithm, 0);
  delete stream;
  return nullptr;
}

int digest_sha1_add(sha1_stream *stream, const unsigned char *data, size_t size) {
  while (size > 0) {
    size_t piece = size < HASH_PIECE ? size : HASH_PIECE;
    if (!ok(BCryptHashData(stream->hash, const_cast<PUCHAR>(data), static_cast<ULONG>(piece), 0)))
      return -1;
    data += piece;
    size -= piece;
  }
  return 0;
}

int digest_sha1_end(sha1_stream *stream, unsigned char *out) {
  bool done = ok(BCryptFinishHash(stream->hash, out, SHA1_SIZE, 0));
  if (!ok(BCryptDestroyHash(stream->hash))) done = false;
  if (!ok(BCryptCloseAlgorithmProvider(stream->algorithm, 0))) done = false;
  delete stream;
  if (!done) memset(out, 0, SHA1_SIZE);
  return done ? 0 : -1;
}
