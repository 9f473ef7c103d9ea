// SHA-1 through OpenSSL's libcrypto (Linux and macOS).
#include "digest.h"

#include <cstring>
#include <openssl/evp.h>

int digest_sha1(const unsigned char *data, size_t size, unsigned char *out) {
  unsigned int length = 0;
  // EVP_Digest wants a pointer even for no bytes.
  static const unsigned char none = 0;
  if (EVP_Digest(size > 0 ? data : &none, size, out, &length, EVP_sha1(), nullptr) != 1 ||
      length != SHA1_SIZE) {
    memset(out, 0, SHA1_SIZE);
    return -1;
  }
  return 0;
}
