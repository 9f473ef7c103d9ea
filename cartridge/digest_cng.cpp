// SPDX-License-Identifier: MIT
// The hashes through Windows' Cryptography API: Next Generation (bcrypt.dll).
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

// Room for the hash object; Windows 7 wants it from the caller. Those of
// MD5, SHA-1 and SHA-256 are a few hundred bytes.
enum { HASH_OBJECT_ROOM = 1024 };

// An NTSTATUS is negative for warnings and errors, so success and informational codes pass.
bool ok(NTSTATUS status) { return status >= 0; }

LPCWSTR algorithm_id(int algorithm) {
  switch (algorithm) {
  case HASH_MD5:
    return BCRYPT_MD5_ALGORITHM;
  case HASH_SHA1:
    return BCRYPT_SHA1_ALGORITHM;
  default:
    return BCRYPT_SHA256_ALGORITHM;
  }
}

} // namespace

// CNG keeps the hash's working state in object, so a stream must not be moved or freed before
// BCryptDestroyHash has run on its handle.
struct hash_stream {
  BCRYPT_ALG_HANDLE algorithm;
  BCRYPT_HASH_HANDLE hash;
  size_t size;
  alignas(16) unsigned char object[HASH_OBJECT_ROOM];
};

hash_stream *hash_begin(int algorithm) {
  hash_stream *stream = new (std::nothrow) hash_stream();
  if (stream == nullptr) return nullptr;
  stream->size = hash_size(algorithm);
  if (!ok(BCryptOpenAlgorithmProvider(&stream->algorithm, algorithm_id(algorithm), nullptr, 0))) {
    delete stream;
    return nullptr;
  }
  DWORD object_size = 0;
  DWORD length_size = 0;
  DWORD hash_length = 0;
  // The order matters: the sizes are read and checked before the hash is created in object. The
  // length must equal stream->size because hash_end has CNG write that many bytes into the
  // caller's buffer. Creation is the last test, so a failure leaves no hash to destroy, only the
  // provider to close.
  if (ok(BCryptGetProperty(stream->algorithm, BCRYPT_OBJECT_LENGTH,
                           reinterpret_cast<PUCHAR>(&object_size), sizeof object_size, &length_size,
                           0)) &&
      ok(BCryptGetProperty(stream->algorithm, BCRYPT_HASH_LENGTH,
                           reinterpret_cast<PUCHAR>(&hash_length), sizeof hash_length, &length_size,
                           0)) &&
      object_size <= HASH_OBJECT_ROOM && hash_length == stream->size &&
      ok(BCryptCreateHash(stream->algorithm, &stream->hash, stream->object, object_size, nullptr, 0,
                          0))) {
    return stream;
  }
  (void)BCryptCloseAlgorithmProvider(stream->algorithm, 0);
  delete stream;
  return nullptr;
}

// A size of 0 succeeds without a call to CNG. A failure returns at once with the handles still
// open, for hash_end to release.
int hash_add(hash_stream *stream, const unsigned char *data, size_t size) {
  while (size > 0) {
    size_t piece = size < HASH_PIECE ? size : HASH_PIECE;
    if (!ok(BCryptHashData(stream->hash, const_cast<PUCHAR>(data), static_cast<ULONG>(piece), 0)))
      return -1;
    data += piece;
    size -= piece;
  }
  return 0;
}

int hash_end(hash_stream *stream, unsigned char *out) {
  // Copied out because the memset below needs it after the stream is deleted.
  size_t size = stream->size;
  bool done = ok(BCryptFinishHash(stream->hash, out, static_cast<ULONG>(size), 0));
  // The hash goes before its provider, and both before the delete that frees the hash's memory.
  // Each step runs whatever the one before returned, and a failure in any of them fails the whole
  // digest.
  if (!ok(BCryptDestroyHash(stream->hash))) done = false;
  if (!ok(BCryptCloseAlgorithmProvider(stream->algorithm, 0))) done = false;
  delete stream;
  if (!done) memset(out, 0, size);
  return done ? 0 : -1;
}
