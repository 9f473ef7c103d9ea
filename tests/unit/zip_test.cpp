// SPDX-License-Identifier: MIT
// The zip reader on archives made here with zlib: stored, deflated, several
// members, empty, and damaged in each of the ways a reader must catch; and
// the cases its fuzzer found. Beside it, bytes kept deflated in memory.
#include "zip.h"

#include "pack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

struct member_spec {
  std::string name;
  std::string data;
  int method;               // 0 stored, 8 deflated, else written as stored with that method
  unsigned flags = 0;       // the general-purpose flags
  long long said_size = -1; // the size the archive says, when not the data's
  long long crc_xor = 0;    // flips bits of the CRC32 the archive says
  long long body_kept = -1; // the compressed bytes kept, when not all of them
};

void put16(std::string &out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string &out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Returns the raw deflate stream of data.
std::string deflated(const std::string &data) {
  z_stream z;
  memset(&z, 0, sizeof z);
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef *>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Builds an archive of the members, as a zip tool writes one.
std::string zip_of(const std::vector<member_spec> &members, const std::string &comment = "") {
  std::string out, directory;
  for (const member_spec &m : members) {
    std::string body = m.method == 8 ? deflated(m.data) : m.data;
    if (m.body_kept >= 0) body.resize(static_cast<size_t>(m.body_kept));
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(m.data.data()), static_cast<uInt>(m.data.size())));
    crc ^= static_cast<uint32_t>(m.crc_xor);
    uint32_t size = m.said_size >= 0 ? static_cast<uint32_t>(m.said_size)
                                     : static_cast<uint32_t>(m.data.size());
    uint32_t at = static_cast<uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, m.flags);
    put16(out, static_cast<unsigned>(m.method));
    put32(out, 0); // time and date
    put32(out, crc);
    put32(out, static_cast<uint32_t>(body.size()));
    put32(out, size);
    put16(out, static_cast<unsigned>(m.name.size()));
    put16(out, 0);
    out += m.name + body;
    put32(directory, 0x02014b50);
    put16(directory, 20);
    put16(directory, 20);
    put16(directory, m.flags);
    put16(directory, static_cast<unsigned>(m.method));
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, static_cast<uint32_t>(body.size()));
    put32(directory, size);
    put16(directory, static_cast<unsigned>(m.name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, at);
    directory += m.name;
  }
  uint32_t directory_at = static_cast<uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<unsigned>(members.size()));
  put16(out, static_cast<unsigned>(members.size()));
  put32(out, static_cast<uint32_t>(directory.size()));
  put32(out, directory_at);
  put16(out, static_cast<unsigned>(comment.size()));
  return out + comment;
}

const unsigned char *bytes(const std::string &s) {
  return reinterpret_cast<const unsigned char *>(s.data());
}

// Lists the archive and extracts member i; returns the message of the
// first failure, or "" with the member's bytes in data.
std::string extract(const std::string &archive, size_t i, std::string *data,
                    size_t limit = size_t{1} << 30) {
  char message[ZIP_MESSAGE_SIZE] = "";
  std::vector<zip_member> members;
  // Read from a buffer of its own size, so that a read past the end is caught.
  std::unique_ptr<unsigned char[]> exact(new unsigned char[archive.size() + 1]);
  memcpy(exact.get(), archive.data(), archive.size());
  if (zip_list(zip_buffer_input(exact.get(), archive.size()), &members, message, sizeof message) !=
      0)
    return message;
  if (i >= members.size()) return "no member " + std::to_string(i);
  std::vector<char> out;
  if (zip_extract(exact.get(), archive.size(), members[i], limit, &out, message, sizeof message) !=
      0) {
    EXPECT_TRUE(out.empty());
    return message;
  }
  data->assign(out.begin(), out.end());
  return "";
}

std::string text_of(size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i)
    text += "<game name=\"Game " + std::to_string(i) + "\"/>\n";
  text.resize(size);
  return text;
}

TEST(Zip, MembersStoredAndDeflated) {
  const std::string dat = text_of(300000);
  const struct {
    const char *what;
    std::vector<member_spec> members;
    size_t extracted;
    std::string data;
  } cases[] = {
      {"stored", {{"gb.dat", dat, 0}}, 0, dat},
      {"deflated", {{"gb.dat", dat, 8}}, 0, dat},
      {"deflated, nothing in it", {{"empty.dat", "", 8}}, 0, ""},
      {"stored, nothing in it", {{"empty.dat", "", 0}}, 0, ""},
      {"the second of three",
       {{"readme.txt", "read me", 0}, {"sub/gb.dat", dat, 8}, {"gbc.dat", "x", 8}},
       1,
       dat},
  };
  for (const auto &c : cases) {
    std::string archive = zip_of(c.members, "a comment after the end record");
    EXPECT_TRUE(zip_is_archive(bytes(archive), archive.size())) << c.what;
    std::string data;
    EXPECT_EQ(extract(archive, c.extracted, &data), "") << c.what;
    EXPECT_EQ(data, c.data) << c.what;
  }
  std::vector<zip_member> members;
  char message[ZIP_MESSAGE_SIZE];
  std::string three = zip_of(cases[4].members);
  ASSERT_EQ(
      zip_list(zip_buffer_input(bytes(three), three.size()), &members, message, sizeof message), 0);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].name, "readme.txt");
  EXPECT_EQ(members[1].name, "sub/gb.dat");
  EXPECT_EQ(members[1].method, 8);
  EXPECT_EQ(members[1].size, dat.size());
  EXPECT_LT(members[1].compressed, dat.size());
  // An archive with no members at all.
  std::string empty = zip_of({});
  EXPECT_TRUE(zip_is_archive(bytes(empty), empty.size()));
  ASSERT_EQ(
      zip_list(zip_buffer_input(bytes(empty), empty.size()), &members, message, sizeof message), 0);
  EXPECT_TRUE(members.empty());
  // A DAT's own text is no zip.
  EXPECT_FALSE(zip_is_archive(bytes(dat), dat.size()));
  EXPECT_FALSE(zip_is_archive(bytes(dat), 0));
}

TEST(Zip, DamageIsSaid) {
  const std::string dat = text_of(20000);
  const std::string good = zip_of({{"gb.dat", dat, 8}});
  const size_t directory_at = good.size() - 22 - 46 - 6; // the end record, one entry, its name
  std::string cut_directory = good;
  cut_directory[good.size() - 22 + 19] = static_cast<char>(0x7F); // the directory's offset
  std::string bad_entry = good;
  bad_entry[directory_at] = 'X';
  std::string bad_local = good;
  bad_local[0] = 'X';
  std::string bad_stream = good;
  for (size_t i = 40; i < 60; ++i)
    bad_stream[i] = static_cast<char>(bad_stream[i] ^ 0x55);
  std::string far_data = good;
  far_data[directory_at + 42] = static_cast<char>(0x10); // the local header's offset
  const struct {
    const char *what;
    std::string archive;
    const char *message;
  } cases[] = {
      {"cut before its end record", good.substr(0, good.size() - 10),
       "not a zip archive: it has no end record"},
      {"nothing", "", "not a zip archive: it has no end record"},
      {"its directory outside it", cut_directory,
       "damaged: its directory lies outside the archive"},
      {"an entry of its directory", bad_entry,
       "damaged: entry 1 of its directory is cut or missing"},
      {"a local header", bad_local, "gb.dat: damaged: its header is missing"},
      {"the local header elsewhere", far_data, "gb.dat: damaged: its header is missing"},
      {"its CRC32", zip_of({{"gb.dat", dat, 8, 0, -1, 1}}), "gb.dat: damaged: its CRC32 differs"},
      {"a stored member's CRC32", zip_of({{"gb.dat", dat, 0, 0, -1, 0x100}}),
       "gb.dat: damaged: its CRC32 differs"},
      {"its compressed bytes", bad_stream,
       "gb.dat: damaged: its compressed data does not inflate to its size"},
      // Stopped at the size it declares: a member that declares 200 bytes
      // and inflates to 200 MiB is never inflated past them.
      {"more than it says", zip_of({{"gb.dat", dat, 8, 0, 1000}}),
       "gb.dat: damaged: its compressed data holds more than the 1000 bytes it declares"},
      {"less than it says", zip_of({{"gb.dat", dat, 8, 0, 30000}}),
       "gb.dat: damaged: its compressed data does not inflate to its size"},
      {"a stored member whose sizes differ", zip_of({{"gb.dat", dat, 0, 0, 100}}),
       "gb.dat: damaged: stored, but its sizes differ"},
      {"encrypted", zip_of({{"gb.dat", dat, 0, 1}}), "gb.dat is encrypted"},
      {"another method", zip_of({{"gb.dat", dat, 12}}),
       "gb.dat is compressed with method 12, not stored or deflated"},
      {"a zip64 member", zip_of({{"gb.dat", dat, 0, 0, 0xFFFFFFFF}}),
       "gb.dat: a zip64 member, which is not read here"},
  };
  for (const auto &c : cases) {
    std::string data;
    EXPECT_EQ(extract(c.archive, 0, &data), c.message) << c.what;
  }
  // A member larger than the limit is refused before it is inflated.
  std::string data;
  EXPECT_EQ(extract(good, 0, &data, 19999),
            "gb.dat holds 20000 bytes, more than the 19999 read here");
  EXPECT_EQ(extract(good, 0, &data, 20000), "");
  EXPECT_EQ(data, dat);
  // A stream cut short: the compressed data ends before the stream does.
  EXPECT_EQ(extract(zip_of({{"gb.dat", dat, 8, 0, -1, 0, 100}}), 0, &data),
            "gb.dat: damaged: its compressed data ends early");
}

// A member comes out in pieces of any size, the archive read where it
// lies; a read of the archive that fails stops the listing and the
// extraction, and a damaged member fails each read after.
TEST(Zip, ReadInPiecesWhereItLies) {
  const std::string dat = text_of(300000);
  const std::string archive = zip_of({{"readme.txt", "x", 0}, {"gb.dat", dat, 8}});
  struct reads {
    const std::string *archive;
    int calls;
    int fail_at; // the call that fails, or -1
  };
  auto read_at = [](void *context, uint64_t offset, unsigned char *out, size_t size) {
    reads &r = *static_cast<reads *>(context);
    if (r.calls++ == r.fail_at) return -1;
    memcpy(out, r.archive->data() + offset, size);
    return 0;
  };
  reads counted = {&archive, 0, -1};
  zip_input in = {archive.size(), read_at, &counted};
  char message[ZIP_MESSAGE_SIZE];
  std::vector<zip_member> members;
  ASSERT_EQ(zip_list(in, &members, message, sizeof message), 0) << message;
  ASSERT_EQ(members.size(), 2u);
  for (size_t piece : {size_t{1000}, size_t{65536}, size_t{1} << 20}) {
    zip_stream *stream =
        zip_open(in, members[1], 1 << 20, ZIP_CHECK_CRC32, message, sizeof message);
    ASSERT_NE(stream, nullptr) << message;
    std::string out;
    std::vector<char> buffer(piece);
    long got;
    while ((got = zip_read(stream, buffer.data(), buffer.size(), message, sizeof message)) > 0)
      out.append(buffer.data(), static_cast<size_t>(got));
    EXPECT_EQ(got, 0) << message;
    EXPECT_EQ(out, dat) << piece;
    zip_close(stream);
  }
  // Lists the archive and extracts the DAT with the read numbered fail_at
  // failing; returns the first failure's reason, "" for none.
  auto attempt = [&](int fail_at, int *calls) {
    reads failing = {&archive, 0, fail_at};
    zip_input broken = {archive.size(), read_at, &failing};
    std::string failure;
    zip_stream *stream = nullptr;
    if (zip_list(broken, &members, message, sizeof message) != 0)
      failure = message;
    else if ((stream = zip_open(broken, members[1], 1 << 20, ZIP_CHECK_CRC32, message,
                                sizeof message)) == nullptr)
      failure = message;
    std::vector<char> buffer(65536);
    long got = 0;
    while (stream != nullptr &&
           (got = zip_read(stream, buffer.data(), buffer.size(), message, sizeof message)) > 0) {
    }
    if (got < 0) {
      failure = message;
      // A member that failed fails again.
      EXPECT_EQ(zip_read(stream, buffer.data(), buffer.size(), message, sizeof message), -1);
    }
    zip_close(stream);
    *calls = failing.calls;
    return failure;
  };
  // The caller may check the CRC32 itself, as it likes; the member's end
  // then says nothing of it.
  std::string damaged = zip_of({{"gb.dat", dat, 8, 0, -1, 1}});
  for (const std::string *a : std::vector<const std::string *>{&archive, &damaged}) {
    zip_input whole =
        zip_buffer_input(reinterpret_cast<const unsigned char *>(a->data()), a->size());
    ASSERT_EQ(zip_list(whole, &members, message, sizeof message), 0) << message;
    const zip_member &m = members.back();
    zip_stream *stream = zip_open(whole, m, 1 << 20, ZIP_CRC32_BY_CALLER, message, sizeof message);
    ASSERT_NE(stream, nullptr) << message;
    std::vector<char> buffer(4096);
    uLong crc = crc32(0, nullptr, 0);
    long got;
    while ((got = zip_read(stream, buffer.data(), buffer.size(), message, sizeof message)) > 0)
      crc = crc32(crc, reinterpret_cast<const Bytef *>(buffer.data()), static_cast<uInt>(got));
    zip_close(stream);
    EXPECT_EQ(got, 0) << message;
    int checked = zip_check_crc32(m, static_cast<uint32_t>(crc), message, sizeof message);
    EXPECT_EQ(checked, a == &archive ? 0 : -1);
    if (a == &damaged) {
      EXPECT_STREQ(message, "gb.dat: damaged: its CRC32 differs");
    }
  }
  int calls = 0;
  EXPECT_EQ(attempt(-1, &calls), "");
  EXPECT_GT(calls, 5);
  for (int fail_at = 0; fail_at < calls; ++fail_at) {
    int ignored;
    EXPECT_EQ(attempt(fail_at, &ignored), "reading the archive failed") << fail_at;
  }
}

TEST(Zip, FuzzCorpusNeverReadsOutside) {
  const std::string corpus = ZIP_CORPUS;
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    char message[ZIP_MESSAGE_SIZE];
    std::vector<zip_member> members;
    std::unique_ptr<unsigned char[]> exact(new unsigned char[archive.size() + 1]);
    memcpy(exact.get(), archive.data(), archive.size());
    if (zip_list(zip_buffer_input(exact.get(), archive.size()), &members, message,
                 sizeof message) == 0) {
      for (const zip_member &m : members) {
        std::vector<char> out;
        if (zip_extract(exact.get(), archive.size(), m, 1 << 20, &out, message, sizeof message) ==
            0) {
          EXPECT_EQ(out.size(), m.size) << entry.path();
        }
      }
    } else {
      EXPECT_NE(message[0], '\0') << entry.path();
    }
    ++files;
  }
  EXPECT_GT(files, 0);
}

} // namespace

TEST(Pack, BackAsTheyWereOrRefused) {
  std::string text;
  for (int i = 0; i < 5000; ++i)
    text += "{\"file\":\"f" + std::to_string(i) + ".gb\",\"verdict\":\"bad\"}";
  text += std::string("\0\xff", 2);
  std::vector<unsigned char> packed;
  ASSERT_TRUE(pack_bytes(text, &packed));
  EXPECT_LT(packed.size(), text.size() / 4);
  std::string back;
  ASSERT_TRUE(unpack_bytes(packed, text.size(), &back));
  EXPECT_EQ(back, text);
  // A size other than the one packed, and damaged bytes, give nothing.
  EXPECT_FALSE(unpack_bytes(packed, text.size() - 1, &back));
  EXPECT_TRUE(back.empty());
  EXPECT_FALSE(unpack_bytes(packed, text.size() + 1, &back));
  std::vector<unsigned char> damaged = packed;
  damaged[damaged.size() / 2] ^= 0x55;
  EXPECT_FALSE(unpack_bytes(damaged, text.size(), &back));
}
