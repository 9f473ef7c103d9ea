// SPDX-License-Identifier: MIT
// Zip archives as DAT sites hand them out: one disk, members stored or
// deflated (zlib's inflate), read from a buffer that holds the whole archive.
// Encrypted members, other methods and zip64 are refused with the reason.
//
// Errors: the functions return 0, or -1 with a one-line reason written into
// message (room bytes); nothing prints.
#ifndef TOLLENBRIX_ZIP_H
#define TOLLENBRIX_ZIP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum { ZIP_MESSAGE_SIZE = 160 };

// A member of an archive, as its central directory lists it.
struct zip_member {
  std::string name; // as stored: folders end in '/'
  uint32_t crc32;
  uint64_t compressed; // its bytes in the archive
  uint64_t size;       // its bytes once extracted
  int method;          // 0 stored, 8 deflated; others are refused on extraction
  bool encrypted;
  uint64_t header_at; // where its local header starts
};

// Returns true when the bytes begin as a zip archive does (a member's
// header, or the end of an empty archive).
bool zip_is_archive(const unsigned char *data, size_t size);

// Lists the members of the archive in the order of its directory. Returns
// 0, or -1 with the reason (not a zip, damaged, zip64, several disks).
int zip_list(const unsigned char *data, size_t size, std::vector<zip_member> *members,
             char *message, size_t room);

// Extracts a member listed by zip_list into out, checking its size and
// CRC32. A member whose size is over limit is refused before any of it is
// extracted. Returns 0, or -1 with the reason (out is then empty).
int zip_extract(const unsigned char *data, size_t size, const zip_member &member, size_t limit,
                std::vector<char> *out, char *message, size_t room);

#endif
