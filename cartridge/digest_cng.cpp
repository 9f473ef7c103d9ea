// SHA-1 through Windows' Cryptography API: Next Generation (bcrypt.dll).
#include "digest.h"

#include <cstring>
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

// Feeds the bytes into an open hash object and finishes it into out.
bool hash_into(BCRYPT_HASH_HANDLE hash, const unsigned char *data, size_t size,
               unsigned char *out) {
  while (size > 0) {
    size_t piece = size < HASH_PIECE ? size : HASH_PIECE;
    if (!ok(BCryptHashData(hash, const_cast<PUCHAR>(data), static_cast<ULONG>(piece), 0)))
      return false;
    data += piece;
    size -= piece;
  }
  return ok(BCryptFinishHash(hash, out, SHA1_SIZE, 0));
}

} // namespace

int digest_sha1(const unsigned char *data, size_t size, unsigned char *out) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!ok(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0))) {
    memset(out, 0, SHA1_SIZE);
    return -1;
  }
  bool done = false;
  DWORD object_size = 0;
  DWORD length_size = 0;
  DWORD hash_size = 0;
  alignas(16) unsigned char object[HASH_OBJECT_ROOM];
  if (ok(BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&object_size),
                           sizeof object_size, &length_size, 0)) &&
      ok(BCryptGetProperty(algorithm, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&hash_size),
                           sizeof hash_size, &length_size, 0)) &&
      object_size <= HASH_OBJECT_ROOM && hash_size == SHA1_SIZE) {
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (ok(BCryptCreateHash(algorithm, &hash, object, object_size, nullptr, 0, 0))) {
      done = hash_into(hash, data, size, out);
      if (!ok(BCryptDestroyHash(hash))) done = false;
    }
  }
  if (!ok(BCryptCloseAlgorithmProvider(algorithm, 0))) done = false;
  if (!done) memset(out, 0, SHA1_SIZE);
  return done ? 0 : -1;
}
