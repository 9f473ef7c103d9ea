// SPDX-License-Identifier: MIT
// The zip reader: the end record, the central directory, the local headers
// and zlib's raw inflate, a piece at a time. Every offset the archive gives
// is checked against its size before anything is read there.
#include "zip.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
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
  IN_PIECE = 64 * 1024, // the compressed bytes read at a time
};

const uint32_t END_SIGNATURE = 0x06054b50;
const uint32_t ENTRY_SIGNATURE = 0x02014b50;
const uint32_t LOCAL_SIGNATURE = 0x04034b50;

// zlib takes uInt lengths.
const size_t INFLATE_PIECE = size_t{1} << 30;

const char READ_FAILED[] = "reading the archive failed";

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

// Reads size bytes at offset, which must lie within the archive. Returns
// true, or false when they do not or cannot be read.
bool read_at(const zip_input &in, uint64_t offset, unsigned char *out, size_t size) {
  if (offset > in.size || in.size - offset < size) return false;
  return size == 0 || in.read_at(in.context, offset, out, size) == 0;
}

// Finds the end record among the archive's last bytes (its comment is at
// most 64 KiB): the last signature whose comment reaches no further than
// the archive. Returns 1 with its offset in *at and the record in record,
// 0 when there is none, -1 when the bytes cannot be read.
int find_end(const zip_input &in, uint64_t *at, unsigned char *record) {
  if (in.size < END_SIZE) return 0;
  uint64_t tail_at = in.size - END_SIZE > COMMENT_MAX ? in.size - END_SIZE - COMMENT_MAX : 0;
  std::vector<unsigned char> tail(static_cast<size_t>(in.size - tail_at));
  if (!read_at(in, tail_at, tail.data(), tail.size())) return -1;
  for (size_t i = tail.size() - END_SIZE + 1; i-- > 0;) {
    if (u32(&tail[i]) == END_SIGNATURE && i + END_SIZE + u16(&tail[i + 20]) <= tail.size()) {
      *at = tail_at + i;
      memcpy(record, &tail[i], END_SIZE);
      return 1;
    }
  }
  return 0;
}

// Returns the name shown in messages: at most 60 bytes of it.
int shown(const std::string &name) { return name.size() < 60 ? static_cast<int>(name.size()) : 60; }

int buffer_read_at(void *context, uint64_t offset, unsigned char *out, size_t size) {
  memcpy(out, static_cast<const unsigned char *>(context) + offset, size);
  return 0;
}

} // namespace

zip_input zip_buffer_input(const unsigned char *data, size_t size) {
  return zip_input{size, buffer_read_at, const_cast<unsigned char *>(data)};
}

bool zip_is_archive(const unsigned char *data, size_t size) {
  return size >= 4 && (u32(data) == LOCAL_SIGNATURE || u32(data) == END_SIGNATURE);
}

int zip_list(const zip_input &in, std::vector<zip_member> *members, char *message, size_t room) {
  members->clear();
  uint64_t end = 0;
  unsigned char record[END_SIZE] = {};
  int found = find_end(in, &end, record);
  if (found < 0) return fail(message, room, "%s", READ_FAILED);
  if (found == 0) return fail(message, room, "not a zip archive: it has no end record");
  uint32_t count = u16(record + 10);
  uint32_t directory_size = u32(record + 12);
  uint32_t directory_at = u32(record + 16);
  if (u16(record + 4) != 0 || u16(record + 6) != 0 || u16(record + 8) != count)
    return fail(message, room, "the archive spans several disks");
  if (count == 0xFFFF || directory_size == 0xFFFFFFFF || directory_at == 0xFFFFFFFF)
    return fail(message, room, "a zip64 archive, which is not read here");
  if (static_cast<uint64_t>(directory_at) + directory_size > end)
    return fail(message, room, "damaged: its directory lies outside the archive");

  uint64_t at = directory_at;
  const uint64_t stop = static_cast<uint64_t>(directory_at) + directory_size;
  std::vector<unsigned char> name;
  for (uint32_t i = 0; i < count; ++i) {
    unsigned char entry[ENTRY_SIZE];
    if (stop - at < ENTRY_SIZE)
      return fail(message, room, "damaged: entry %u of its directory is cut or missing", i + 1);
    if (!read_at(in, at, entry, ENTRY_SIZE)) return fail(message, room, "%s", READ_FAILED);
    if (u32(entry) != ENTRY_SIGNATURE)
      return fail(message, room, "damaged: entry %u of its directory is cut or missing", i + 1);
    size_t name_length = u16(entry + 28);
    uint64_t tail = name_length + u16(entry + 30) + u16(entry + 32);
    if (stop - at - ENTRY_SIZE < tail)
      return fail(message, room, "damaged: entry %u of its directory is cut", i + 1);
    name.resize(name_length);
    if (!read_at(in, at + ENTRY_SIZE, name.data(), name_length))
      return fail(message, room, "%s", READ_FAILED);
    zip_member m;
    m.name.assign(name.begin(), name.end());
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

struct zip_stream {
  zip_input in;
  zip_member member;
  uint64_t next_in; // where the compressed bytes not yet read start
  uint64_t in_left; // how many of them there are
  uint64_t out;     // the bytes handed out
  uLong crc;
  bool inflating; // z holds an inflate stream
  bool ended;     // the deflate stream ended
  bool failed;    // an error was said: every later call fails
  bool summing;   // the CRC32 is computed here, not by the caller
  z_stream z;
  unsigned char piece[IN_PIECE];
};

zip_stream *zip_open(const zip_input &in, const zip_member &member, size_t limit, int check,
                     char *message, size_t room) {
  const std::string &name = member.name;
  if (member.encrypted) {
    fail(message, room, "%.*s is encrypted", shown(name), name.c_str());
    return nullptr;
  }
  if (member.method != METHOD_STORED && member.method != METHOD_DEFLATED) {
    fail(message, room, "%.*s is compressed with method %d, not stored or deflated", shown(name),
         name.c_str(), member.method);
    return nullptr;
  }
  if (member.size > limit) {
    fail(message, room, "%.*s holds %llu bytes, more than the %zu read here", shown(name),
         name.c_str(), static_cast<unsigned long long>(member.size), limit);
    return nullptr;
  }
  unsigned char local[LOCAL_SIZE];
  if (member.header_at > in.size || in.size - member.header_at < LOCAL_SIZE) {
    fail(message, room, "%.*s: damaged: its header is missing", shown(name), name.c_str());
    return nullptr;
  }
  if (!read_at(in, member.header_at, local, LOCAL_SIZE)) {
    fail(message, room, "%s", READ_FAILED);
    return nullptr;
  }
  if (u32(local) != LOCAL_SIGNATURE) {
    fail(message, room, "%.*s: damaged: its header is missing", shown(name), name.c_str());
    return nullptr;
  }
  uint64_t start = member.header_at + LOCAL_SIZE + u16(local + 26) + u16(local + 28);
  if (start > in.size || in.size - start < member.compressed) {
    fail(message, room, "%.*s: damaged: its data lies outside the archive", shown(name),
         name.c_str());
    return nullptr;
  }
  if (member.method == METHOD_STORED && member.compressed != member.size) {
    fail(message, room, "%.*s: damaged: stored, but its sizes differ", shown(name), name.c_str());
    return nullptr;
  }
  zip_stream *s = new (std::nothrow) zip_stream;
  if (s == nullptr) {
    fail(message, room, "%.*s: no memory to extract it", shown(name), name.c_str());
    return nullptr;
  }
  s->in = in;
  s->member = member;
  s->next_in = start;
  s->in_left = member.compressed;
  s->out = 0;
  s->crc = crc32(0L, Z_NULL, 0);
  s->inflating = false;
  s->ended = false;
  s->failed = false;
  s->summing = check == ZIP_CHECK_CRC32;
  memset(&s->z, 0, sizeof s->z);
  // Negative window bits: a raw stream, without zlib's own header.
  if (member.method == METHOD_DEFLATED) {
    if (inflateInit2(&s->z, -MAX_WBITS) != Z_OK) {
      fail(message, room, "%.*s: zlib cannot start inflating", shown(name), name.c_str());
      delete s;
      return nullptr;
    }
    s->inflating = true;
  }
  return s;
}

namespace {

// Says how the member is damaged; every later read fails. Returns -1.
long stream_fails(zip_stream *s, char *message, size_t room, const char *why) {
  s->failed = true;
  const std::string &name = s->member.name;
  return fail(message, room, "%.*s: damaged: %s", shown(name), name.c_str(), why);
}

// Says that the archive could not be read; every later read fails. Returns -1.
long read_fails(zip_stream *s, char *message, size_t room) {
  s->failed = true;
  return fail(message, room, "%s", READ_FAILED);
}

// Inflates the member's next bytes into out (room of them, at most
// INFLATE_PIECE). Returns how many, 0 at the end of the stream, or -1.
long inflate_some(zip_stream *s, unsigned char *out, size_t room, char *message,
                  size_t message_room) {
  s->z.next_out = out;
  s->z.avail_out = static_cast<uInt>(room);
  while (s->z.avail_out == room && !s->ended) {
    if (s->z.avail_in == 0 && s->in_left > 0) {
      size_t piece = s->in_left < IN_PIECE ? static_cast<size_t>(s->in_left) : size_t{IN_PIECE};
      if (!read_at(s->in, s->next_in, s->piece, piece)) return read_fails(s, message, message_room);
      s->next_in += piece;
      s->in_left -= piece;
      s->z.next_in = s->piece;
      s->z.avail_in = static_cast<uInt>(piece);
    }
    int result = inflate(&s->z, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      s->ended = true;
    } else if (result == Z_BUF_ERROR && s->z.avail_in == 0 && s->in_left == 0) {
      return stream_fails(s, message, message_room, "its compressed data ends early");
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
      return stream_fails(s, message, message_room,
                          "its compressed data does not inflate to its size");
    }
  }
  return static_cast<long>(room - s->z.avail_out);
}

} // namespace

long zip_read(zip_stream *s, char *out, size_t room, char *message, size_t message_room) {
  if (s->failed) return fail(message, message_room, "%s", "its extraction failed already");
  uint64_t left = s->member.size - s->out;
  long got = 0;
  unsigned char *bytes = reinterpret_cast<unsigned char *>(out);
  if (room > INFLATE_PIECE) room = INFLATE_PIECE;
  if (!s->inflating) {
    size_t n = left < room ? static_cast<size_t>(left) : room;
    if (!read_at(s->in, s->next_in, bytes, n)) return read_fails(s, message, message_room);
    s->next_in += n;
    got = static_cast<long>(n);
  } else {
    // One byte past the member's size catches a stream that holds more than it says.
    size_t asked = left < room ? static_cast<size_t>(left) + 1 : room;
    if (asked > room) asked = room;
    got = inflate_some(s, bytes, asked, message, message_room);
    if (got < 0) return -1;
    // Stopped at the size it declares: a member that declares 200 bytes and
    // inflates to 200 MiB is never inflated past them.
    if (static_cast<uint64_t>(got) > left)
      return stream_fails(s, message, message_room,
                          ("its compressed data holds more than the " +
                           std::to_string(s->member.size) + " bytes it declares")
                              .c_str());
    if (got == 0 && s->out != s->member.size)
      return stream_fails(s, message, message_room,
                          "its compressed data does not inflate to its size");
  }
  if (got > 0) {
    if (s->summing) s->crc = crc32(s->crc, bytes, static_cast<uInt>(got));
    s->out += static_cast<uint64_t>(got);
    return got;
  }
  if (s->summing &&
      zip_check_crc32(s->member, static_cast<uint32_t>(s->crc), message, message_room) != 0) {
    s->failed = true;
    return -1;
  }
  return 0;
}

int zip_check_crc32(const zip_member &member, uint32_t crc, char *message, size_t room) {
  if (crc == member.crc32) return 0;
  return fail(message, room, "%.*s: damaged: its CRC32 differs", shown(member.name),
              member.name.c_str());
}

void zip_close(zip_stream *s) {
  if (s == nullptr) return;
  if (s->inflating) inflateEnd(&s->z);
  delete s;
}

int zip_extract(const unsigned char *data, size_t size, const zip_member &member, size_t limit,
                std::vector<char> *out, char *message, size_t room) {
  out->clear();
  zip_stream *s =
      zip_open(zip_buffer_input(data, size), member, limit, ZIP_CHECK_CRC32, message, room);
  if (s == nullptr) return -1;
  out->resize(static_cast<size_t>(member.size) + 1);
  size_t done = 0;
  long got;
  do {
    got = zip_read(s, out->data() + done, out->size() - done, message, room);
    if (got > 0) done += static_cast<size_t>(got);
  } while (got > 0);
  zip_close(s);
  if (got < 0) {
    out->clear();
    out->shrink_to_fit();
    return -1;
  }
  out->resize(done);
  return 0;
}
