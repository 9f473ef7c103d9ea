// SPDX-License-Identifier: MIT
// Bytes kept deflated in memory (zlib's format at its fastest level): a
// text that is long and says the same things again, such as the rows of a
// collection's check, kept in a fraction of its size.
//
// Errors: the functions return true, or false when zlib has no memory
// for the bytes or the packed bytes are not what pack_bytes made.
#ifndef TOLLENBRIX_PACK_H
#define TOLLENBRIX_PACK_H

#include <cstddef>
#include <string>
#include <vector>

// Deflates bytes into packed.
bool pack_bytes(const std::string &bytes, std::vector<unsigned char> *packed);

// Inflates packed, which pack_bytes made of size bytes, into bytes.
bool unpack_bytes(const std::vector<unsigned char> &packed, size_t size, std::string *bytes);

#endif
