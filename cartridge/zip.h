// SPDX-License-Identifier: MIT
// Zip archives as DAT sites hand them out: one disk, members stored or
// deflated (zlib's inflate). The archive is read where it lies, through a
// function that reads at an offset, and a member comes out in pieces, so
// that neither the archive nor the member is held whole. Encrypted
// members, other methods and zip64 are refused with the reason.
//
// Errors: the functions return 0 (or a stream, or a count), or -1 (or
// nullptr) with a one-line reason written into message (room bytes);
// nothing prints.
#ifndef TOLLENBRIX_ZIP_H
#define TOLLENBRIX_ZIP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum { ZIP_MESSAGE_SIZE = 160 };

// Where an archive's bytes come from.
struct zip_input {
  uint64_t size; // the archive's bytes
  // Puts the size bytes at offset (which the reader has checked lie within
  // the archive) into out. Returns 0, or -1 when they cannot be read.
  int (*read_at)(void *context, uint64_t offset, unsigned char *out, size_t size);
  void *context;
};

// Returns the input of an archive held whole in data.
zip_input zip_buffer_input(const unsigned char *data, size_t size);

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
// 0, or -1 with the reason (not a zip, damaged, zip64, several disks, or
// "reading the archive failed" when in could not read).
int zip_list(const zip_input &in, std::vector<zip_member> *members, char *message, size_t room);

// A member being extracted.
struct zip_stream;

// Who checks a member's CRC32.
enum zip_check { ZIP_CHECK_CRC32, ZIP_CRC32_BY_CALLER };

// Starts extracting a member listed by zip_list; a member whose size is
// over limit is refused before any of it is read. With ZIP_CRC32_BY_CALLER
// the caller computes the CRC32 of what comes out (in a thread of its own,
// say) and checks it with zip_check_crc32. Returns the stream, or nullptr
// with the reason.
zip_stream *zip_open(const zip_input &in, const zip_member &member, size_t limit, int check,
                     char *message, size_t room);

// Puts the member's next bytes into out (at most room of them). Returns
// how many; 0 at its end, once its size (and CRC32, unless the caller
// checks it) has been checked; -1 with the reason when it is damaged or
// could not be read (later calls then fail too).
long zip_read(zip_stream *stream, char *out, size_t room, char *message, size_t message_room);

// Checks crc, the CRC32 of all that came out of member, against its
// directory's. Returns 0, or -1 with the reason.
int zip_check_crc32(const zip_member &member, uint32_t crc, char *message, size_t room);

// Ends an extraction and frees the stream; nullptr is let be.
void zip_close(zip_stream *stream);

// Extracts a member of the archive held whole in data into out, as
// zip_open and zip_read do. Returns 0, or -1 with the reason (out is then
// empty).
int zip_extract(const unsigned char *data, size_t size, const zip_member &member, size_t limit,
                std::vector<char> *out, char *message, size_t room);

#endif
