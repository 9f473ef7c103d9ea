// SPDX-License-Identifier: MIT
// The hashes through OpenSSL's libcrypto (Linux and macOS).
#include "digest.h"

#include <cstring>
#include <new>
#include <openssl/evp.h>

// Computes one hash at a time through an OpenSSL digest context, which the stream owns from
// hash_begin to hash_end. The size is kept beside it to check the final length and to clear the
// output on failure.
struct hash_stream {
  EVP_MD_CTX *context;
  size_t size;
};

namespace {

const EVP_MD *method_of(int algorithm) {
  switch (algorithm) {
  case HASH_MD5:
    return EVP_md5();
  case HASH_SHA1:
    return EVP_sha1();
  default:
    return EVP_sha256();
  }
}

} // namespace

hash_stream *hash_begin(int algorithm) {
  const EVP_MD *method = method_of(algorithm);
  EVP_MD_CTX *context = EVP_MD_CTX_new();
  if (method == nullptr || context == nullptr) {
    // EVP_MD_CTX_free accepts null, so this serves whichever of the two is missing.
    EVP_MD_CTX_free(context);
    return nullptr;
  }
  if (EVP_DigestInit_ex(context, method, nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return nullptr;
  }
  hash_stream *stream = new (std::nothrow) hash_stream{context, hash_size(algorithm)};
  // No stream took ownership of the context, so it is freed here and null is returned.
  if (stream == nullptr) EVP_MD_CTX_free(context);
  return stream;
}

int hash_add(hash_stream *stream, const unsigned char *data, size_t size) {
  if (size == 0) return 0;
  return EVP_DigestUpdate(stream->context, data, size) == 1 ? 0 : -1;
}

int hash_end(hash_stream *stream, unsigned char *out) {
  unsigned int length = 0;
  bool done = EVP_DigestFinal_ex(stream->context, out, &length) == 1 && length == stream->size;
  EVP_MD_CTX_free(stream->context);
  // Read before the delete, for the memset after it.
  size_t size = stream->size;
  delete stream;
  if (!done) memset(out, 0, size);
  return done ? 0 : -1;
}
