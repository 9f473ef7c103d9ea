// SPDX-License-Identifier: MIT
// The zip reader: the end record, the central directory, the local headers
// and zlib's raw inflate. Every offset the archive gives is checked against
// the buffer before it is used.
#include "zip.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <zlib.h>

namespace {

enum {
  END_SIZE = 22,       // the end-of-directory record without its comment
  ENTRY_SIZE = 46,     // a directory entry without its name, extra field and comment
  LOCAL_SIZE = 30,     // a local header without its name and extra field
  COMMENT_MAX = 65535, // the longest comment after the end record
  METHOD_STORED = 0,
  METHOD_DEFLATED = 8,
  FLAG_ENCRYPTED = 1,
};

const uint32_t END_SIGNATURE = 0x06054b50;
const uint32_t ENTRY_SIGNATURE = 0x02014b50;
const uint32_t LOCAL_SIGNATURE = 0x04034b50;

// zlib takes uInt lengths.
const size_t INFLATE_PIECE = size_t{1} << 30;

uint32_t u16(const unsigned char *p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }

uint32_t u32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Writes the reason; returns -1 for the caller to pass on.
int fail(char *message, size_t room, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(message, room, format, args);
  va_end(args);
  return -1;
}

// Returns where the end record starts, or -1 when there is none: the last
// signature whose comment reaches no further than the archive.
long long find_end(const unsigned char *data, size_t size) {
  if (size < END_SIZE) return -1;
  size_t lowest = size - END_SIZE > COMMENT_MAX ? size - END_SIZE - COMMENT_MAX : 0;
  for (size_t at = size - END_SIZE + 1; at-- > lowest;) {
    if (u32(data + at) == END_SIGNATURE && at + END_SIZE + u16(data + at + 20) <= size)
      return static_cast<long long>(at);
  }
  return -1;
}

// Returns the name shown in messages: at most 60 bytes of it.
int shown(const std::string &name) { return name.size() < 60 ? static_cast<int>(name.size()) : 60; }

} // namespace

bool zip_is_archive(const unsigned char *data, size_t size) {
  return size >= 4 && (u32(data) == LOCAL_SIGNATURE || u32(data) == END_SIGNATURE);
}

int zip_list(const unsigned char *data, size_t size, std::vector<zip_member> *members,
             char *message, size_t room) {
  members->clear();
  long long found = find_end(data, size);
  if (found < 0) return fail(message, room, "not a zip archive: it has no end record");
  size_t end = static_cast<size_t>(found);
  const unsigned char *record = data + end;
  uint32_t count = u16(record + 10);
  uint32_t directory_size = u32(record + 12);
  uint32_t directory_at = u32(record + 16);
  if (u16(record + 4) != 0 || u16(record + 6) != 0 || u16(record + 8) != count)
    return fail(message, room, "the archive spans several disks");
  if (count == 0xFFFF || directory_size == 0xFFFFFFFF || directory_at == 0xFFFFFFFF)
    return fail(message, room, "a zip64 archive, which is not read here");
  if (static_cast<uint64_t>(directory_at) + directory_size > end)
    return fail(message, room, "damaged: its directory lies outside the archive");

  size_t at = directory_at;
  size_t stop = static_cast<size_t>(directory_at) + directory_size;
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char *entry = data + at;
    if (stop - at < ENTRY_SIZE || u32(entry) != ENTRY_SIGNATURE)
      return fail(message, room, "damaged: entry %u of its directory is cut or missing", i + 1);
    size_t name_length = u16(entry + 28);
    size_t tail = name_length + u16(entry + 30) + u16(entry + 32);
    if (stop - at - ENTRY_SIZE < tail)
      return fail(message, room, "damaged: entry %u of its directory is cut", i + 1);
    zip_member m;
    m.name.assign(reinterpret_cast<const char *>(entry + ENTRY_SIZE), name_length);
    m.encrypted = (u16(entry + 8) & FLAG_ENCRYPTED) != 0;
    m.method = static_cast<int>(u16(entry + 10));
    m.crc32 = u32(entry + 16);
    m.compressed = u32(entry + 20);
    m.size = u32(entry + 24);
    m.header_at = u32(entry + 42);
    if (m.compressed == 0xFFFFFFFF || m.size == 0xFFFFFFFF || m.header_at == 0xFFFFFFFF)
      return fail(message, room, "%.*s: a zip64 member, which is not read here", shown(m.name),
                  m.name.c_str());
    members->push_back(m);
    at += ENTRY_SIZE + tail;
  }
  return 0;
}

namespace {

// Inflates the raw deflate stream in into out, whose size is the member's.
// Returns 0, or -1 with the reason.
int inflate_all(const unsigned char *in, size_t in_size, std::vector<char> *out,
                const std::string &name, char *message, size_t room) {
  z_stream z;
  memset(&z, 0, sizeof z);
  // Negative window bits: a raw stream, without zlib's own header.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
    return fail(message, room, "%.*s: zlib cannot start inflating", shown(name), name.c_str());
  size_t in_left = in_size;
  size_t out_left = out->size();
  unsigned char *next_out = reinterpret_cast<unsigned char *>(out->data());
  // One byte past the member's size catches a stream that holds more than
  // it says, and stops it there: it is never inflated further.
  unsigned char spare = 0;
  bool past_the_end = false;
  bool more = false;
  int result = Z_OK;
  while (result == Z_OK && !more) {
    if (z.avail_in == 0 && in_left > 0) {
      size_t piece = in_left < INFLATE_PIECE ? in_left : INFLATE_PIECE;
      z.next_in = const_cast<unsigned char *>(in);
      z.avail_in = static_cast<uInt>(piece);
      in += piece;
      in_left -= piece;
    }
    if (z.avail_out == 0) {
      size_t piece = out_left < INFLATE_PIECE ? out_left : INFLATE_PIECE;
      past_the_end = piece == 0;
      z.next_out = past_the_end ? &spare : next_out;
      z.avail_out = past_the_end ? 1 : static_cast<uInt>(piece);
      next_out += piece;
      out_left -= piece;
    }
    result = inflate(&z, Z_NO_FLUSH);
    more = past_the_end && z.avail_out == 0;
  }
  bool whole = !more && result == Z_STREAM_END && z.total_out == out->size();
  inflateEnd(&z);
  if (more)
    return fail(message, room,
                "%.*s: damaged: its compressed data holds more than the %zu bytes it declares",
                shown(name), name.c_str(), out->size());
  if (!whole)
    return fail(message, room, "%.*s: damaged: its compressed data %s", shown(name), name.c_str(),
                result == Z_BUF_ERROR ? "ends early" : "does not inflate to its size");
  return 0;
}

} // namespace

int zip_extract(const unsigned char *data, size_t size, const zip_member &member, size_t limit,
                std::vector<char> *out, char *message, size_t room) {
  out->clear();
  const std::string &name = member.name;
  if (member.encrypted) return fail(message, room, "%.*s is encrypted", shown(name), name.c_str());
  if (member.method != METHOD_STORED && member.method != METHOD_DEFLATED)
    return fail(message, room, "%.*s is compressed with method %d, not stored or deflated",
                shown(name), name.c_str(), member.method);
  if (member.size > limit)
    return fail(message, room, "%.*s holds %llu bytes, more than the %zu read here", shown(name),
                name.c_str(), static_cast<unsigned long long>(member.size), limit);
  if (member.header_at > size || size - member.header_at < LOCAL_SIZE ||
      u32(data + member.header_at) != LOCAL_SIGNATURE)
    return fail(message, room, "%.*s: damaged: its header is missing", shown(name), name.c_str());
  const unsigned char *local = data + member.header_at;
  uint64_t start = member.header_at + LOCAL_SIZE + u16(local + 26) + u16(local + 28);
  if (start > size || size - start < member.compressed)
    return fail(message, room, "%.*s: damaged: its data lies outside the archive", shown(name),
                name.c_str());
  const unsigned char *in = data + start;
  out->resize(static_cast<size_t>(member.size));
  int result = 0;
  if (member.method == METHOD_STORED) {
    if (member.compressed != member.size)
      result = fail(message, room, "%.*s: damaged: stored, but its sizes differ", shown(name),
                    name.c_str());
    else if (member.size > 0)
      memcpy(out->data(), in, static_cast<size_t>(member.size));
  } else {
    result = inflate_all(in, static_cast<size_t>(member.compressed), out, name, message, room);
  }
  if (result == 0) {
    uLong crc = crc32(0L, Z_NULL, 0);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(out->data());
    for (size_t done = 0; done < out->size();) {
      size_t piece = out->size() - done < INFLATE_PIECE ? out->size() - done : INFLATE_PIECE;
      crc = crc32(crc, bytes + done, static_cast<uInt>(piece));
      done += piece;
    }
    if (static_cast<uint32_t>(crc) != member.crc32)
      result = fail(message, room, "%.*s: damaged: its CRC32 differs", shown(name), name.c_str());
  }
  if (result != 0) {
    out->clear();
    out->shrink_to_fit();
  }
  return result;
}
