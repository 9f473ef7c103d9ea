// SPDX-License-Identifier: MIT
// SHA-1 through OpenSSL's libcrypto (Linux and macOS).
#include "digest.h"

#include <cstring>
#include <new>
#include <openssl/evp.h>

struct sha1_stream {
  EVP_MD_CTX *context;
};

sha1_stream *digest_sha1_begin() {
  EVP_MD_CTX *context = EVP_MD_CTX_new();
  if (context == nullptr) return nullptr;
  if (EVP_DigestInit_ex(context, EVP_sha1(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return nullptr;
  }
  sha1_stream *stream = new (std::nothrow) sha1_stream{context};
  if (stream == nullptr) EVP_MD_CTX_free(context);
  return stream;
}

int digest_sha1_add(sha1_stream *stream, const unsigned char *data, size_t size) {
  if (size == 0) return 0;
  return EVP_DigestUpdate(stream->context, data, size) == 1 ? 0 : -1;
}

int digest_sha1_end(sha1_stream *stream, unsigned char *out) {
  unsigned int length = 0;
  bool done = EVP_DigestFinal_ex(stream->context, out, &length) == 1 && length == SHA1_SIZE;
  EVP_MD_CTX_free(stream->context);
  delete stream;
  if (!done) memset(out, 0, SHA1_SIZE);
  return done ? 0 : -1;
}
