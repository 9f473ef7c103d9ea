// SPDX-License-Identifier: MIT
// The DAT index: one read of each DAT fills a list of its entries and a
// pool of their records, sorted once; a look-up is a binary search and a
// ranking of the few equal keys.
//
// A record in the pool is a flags byte (the digests given, the status, how
// the name is kept), the digests given (MD5, SHA-1, SHA-256, in that
// order), the distance back to its game's name as a varint, and its own
// name: none, an extension to put after the game's name, or a name of its
// own, each as a length byte and the bytes, or none for the game's name
// and ".gb". A game's name is a length byte and the bytes, before the
// record of its first entry.
#include "dat_index.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

enum {
  DIGEST_BITS = 0x07,
  STATUS_SHIFT = 3,
  STATUS_BITS = 0x18,
  NAME_SHIFT = 5,
  NAME_BITS = 0x60,
  NAME_NONE = 0,
  NAME_AFTER_GAME = 1, // the game's name and the extension kept
  NAME_OWN = 2,
  NAME_GAME_GB = 3, // the game's name and ".gb", most entries of a Game Boy DAT: nothing kept
};

const char GB[] = ".gb";

// The bytes of text an entry takes at least, and the pool bytes per text
// byte at most, as DATs are written: room is made for that many at once.
// Pages that are never written cost no memory.
enum { TEXT_PER_ENTRY = 48, TEXT_PER_POOL_BYTE = 2 };

// The read of one DAT into the index.
struct filling {
  dat_index *index;
  long entries;
  long game_boy;
  std::string game; // the name of the game the last record was of
  size_t game_at;   // where that name is in the pool; SIZE_MAX before this DAT's first
  bool failed;      // the pool grew past what a record's offset holds
};

void put_name(std::vector<unsigned char> &pool, const char *name, size_t length) {
  pool.push_back(static_cast<unsigned char>(length));
  pool.insert(pool.end(), name, name + length);
}

void add_entry(void *context, const dat_rom &rom) {
  filling &f = *static_cast<filling *>(context);
  ++f.entries;
  if (rom.name != nullptr && dat_game_boy_name(rom.name)) ++f.game_boy;
  // An entry without a size or a CRC32 can match nothing.
  if (!rom.has_size || !rom.has_crc32 || f.failed) return;
  std::vector<unsigned char> &pool = f.index->pool;
  size_t game_length = strlen(rom.game);
  if (f.game_at == SIZE_MAX || f.game != rom.game) {
    f.game = rom.game;
    f.game_at = pool.size();
    put_name(pool, rom.game, game_length);
  }
  size_t at = pool.size();
  if (at > UINT32_MAX) {
    f.failed = true;
    return;
  }
  size_t name_length = rom.name != nullptr ? strlen(rom.name) : 0;
  int kind = rom.name == nullptr ? NAME_NONE : NAME_OWN;
  if (kind == NAME_OWN && name_length >= game_length &&
      memcmp(rom.name, rom.game, game_length) == 0)
    kind = strcmp(rom.name + game_length, GB) == 0 ? NAME_GAME_GB : NAME_AFTER_GAME;
  pool.push_back(static_cast<unsigned char>((rom.digests & DIGEST_BITS) |
                                            rom.status << STATUS_SHIFT | kind << NAME_SHIFT));
  if ((rom.digests & DAT_MD5) != 0) pool.insert(pool.end(), rom.md5, rom.md5 + MD5_SIZE);
  if ((rom.digests & DAT_SHA1) != 0) pool.insert(pool.end(), rom.sha1, rom.sha1 + SHA1_SIZE);
  if ((rom.digests & DAT_SHA256) != 0)
    pool.insert(pool.end(), rom.sha256, rom.sha256 + SHA256_SIZE);
  for (size_t back = at - f.game_at;; back >>= 7) {
    pool.push_back(static_cast<unsigned char>((back & 0x7F) | (back > 0x7F ? 0x80 : 0)));
    if (back <= 0x7F) break;
  }
  if (kind == NAME_AFTER_GAME) put_name(pool, rom.name + game_length, name_length - game_length);
  if (kind == NAME_OWN) put_name(pool, rom.name, name_length);
  f.index->entries.push_back(dat_entry{rom.size, rom.crc32, static_cast<uint32_t>(at)});
}

// An entry's record as read from the pool.
struct record {
  int digests, status, kind;
  const unsigned char *md5, *sha1, *sha256;
  const unsigned char *game; // its game's name: a length byte and the bytes
  const unsigned char *name; // its name's part of its own, or nullptr
};

record read_record(const dat_index &index, const dat_entry &entry) {
  const unsigned char *at = index.pool.data() + entry.record;
  const unsigned char *p = at;
  record r = {};
  r.digests = *p & DIGEST_BITS;
  r.status = (*p & STATUS_BITS) >> STATUS_SHIFT;
  r.kind = (*p & NAME_BITS) >> NAME_SHIFT;
  ++p;
  if ((r.digests & DAT_MD5) != 0) {
    r.md5 = p;
    p += MD5_SIZE;
  }
  if ((r.digests & DAT_SHA1) != 0) {
    r.sha1 = p;
    p += SHA1_SIZE;
  }
  if ((r.digests & DAT_SHA256) != 0) {
    r.sha256 = p;
    p += SHA256_SIZE;
  }
  size_t back = 0;
  for (int shift = 0;; shift += 7) {
    back |= static_cast<size_t>(*p & 0x7F) << shift;
    if ((*p++ & 0x80) == 0) break;
  }
  r.game = at - back;
  r.name = r.kind == NAME_AFTER_GAME || r.kind == NAME_OWN ? p : nullptr;
  return r;
}

// Returns the dat_match of an entry's record for key, and the digests that differ.
int rank(const record &r, const dat_key &key, int *differs) {
  *differs = 0;
  if (r.digests == 0) return DAT_MATCH_CRC32;
  if (r.md5 != nullptr && memcmp(r.md5, key.md5, MD5_SIZE) != 0) *differs |= DAT_MD5;
  if (r.sha1 != nullptr && memcmp(r.sha1, key.sha1, SHA1_SIZE) != 0) *differs |= DAT_SHA1;
  if (r.sha256 != nullptr && memcmp(r.sha256, key.sha256, SHA256_SIZE) != 0) *differs |= DAT_SHA256;
  return *differs != 0 ? DAT_MATCH_DIFFERS : DAT_MATCH_DIGESTS;
}

bool key_before(const dat_entry &a, const dat_entry &b) {
  return a.size != b.size ? a.size < b.size : a.crc32 < b.crc32;
}

// The order of the sort: by key, and among equal keys in the order the
// entries were read, which the records' places keep. A type, not a
// function, so that the sort inlines it.
struct sorted_before {
  bool operator()(const dat_entry &a, const dat_entry &b) const {
    if (a.size != b.size) return a.size < b.size;
    if (a.crc32 != b.crc32) return a.crc32 < b.crc32;
    return a.record < b.record;
  }
};

// Copies a name (length bytes) into out, cut at a UTF-8 character boundary
// to fit room bytes with the NUL; returns how many bytes it took.
size_t copy_name(const unsigned char *name, size_t length, char *out, size_t room) {
  if (room == 0) return 0;
  size_t n = length < room - 1 ? length : room - 1;
  if (n < length) {
    // The byte after the cut must begin a character.
    while (n > 0 && (name[n] & 0xC0) == 0x80)
      --n;
  }
  if (n > 0) memcpy(out, name, n);
  out[n] = '\0';
  return n;
}

} // namespace

int dat_index_add(dat_index &index, const std::string &file, const dat_input &input, size_t size,
                  dat_result *result) {
  memset(result, 0, sizeof *result);
  if (index.dats.size() >= UINT16_MAX) {
    result->outcome = DAT_PARSE_ERROR;
    result->line = 1;
    snprintf(result->message, sizeof result->message, "too many DATs");
    return DAT_PARSE_ERROR;
  }
  size_t entries_before = index.entries.size();
  size_t pool_before = index.pool.size();
  if (index.entries.capacity() < entries_before + size / TEXT_PER_ENTRY)
    index.entries.reserve(entries_before + size / TEXT_PER_ENTRY);
  if (index.pool.capacity() < pool_before + size / TEXT_PER_POOL_BYTE)
    index.pool.reserve(pool_before + size / TEXT_PER_POOL_BYTE);
  filling f = {&index, 0, 0, "", SIZE_MAX, false};
  dat_header header;
  int outcome = dat_read(input, add_entry, &f, &header, result);
  if (outcome == DAT_NOT_FOUND && f.failed) {
    result->outcome = outcome = DAT_PARSE_ERROR;
    result->line = 1;
    snprintf(result->message, sizeof result->message, "more entries than the index holds");
  }
  if (outcome != DAT_NOT_FOUND) {
    index.entries.resize(entries_before);
    index.pool.resize(pool_before);
    return outcome;
  }
  index.dats.push_back(dat_source{file, header, f.entries, f.game_boy, pool_before});
  return DAT_NOT_FOUND;
}

void dat_index_sort(dat_index &index) {
  // In place: a stable sort would want a buffer as large as the entries.
  std::sort(index.entries.begin(), index.entries.end(), sorted_before());
}

size_t dat_entry_source(const dat_index &index, const dat_entry &entry) {
  auto after = std::upper_bound(
      index.dats.begin(), index.dats.end(), static_cast<size_t>(entry.record),
      [](size_t record, const dat_source &source) { return record < source.records; });
  return static_cast<size_t>(after - index.dats.begin()) - 1;
}

int dat_entry_status(const dat_index &index, const dat_entry &entry) {
  return read_record(index, entry).status;
}

int dat_entry_digests(const dat_index &index, const dat_entry &entry) {
  return read_record(index, entry).digests;
}

dat_found dat_index_find(const dat_index &index, const dat_key &key) {
  dat_entry probe = {key.size, key.crc32, 0};
  auto range = std::equal_range(index.entries.begin(), index.entries.end(), probe, key_before);
  const dat_entry *best = nullptr;
  int best_rank = DAT_MATCH_NONE;
  int best_differs = 0;
  const char *best_version = "";
  // The entries of one key are in the order they were read: the first of
  // the best rank and the newest version wins.
  for (auto it = range.first; it != range.second; ++it) {
    int differs = 0;
    int r = rank(read_record(index, *it), key, &differs);
    const char *version = index.dats[dat_entry_source(index, *it)].header.version;
    if (best == nullptr || r > best_rank ||
        (r == best_rank && dat_version_newer(version, best_version))) {
      best = &*it;
      best_rank = r;
      best_differs = differs;
      best_version = version;
    }
  }
  if (best == nullptr) return dat_found{DAT_NOT_FOUND, nullptr, 0};
  return dat_found{best_rank == DAT_MATCH_DIFFERS ? DAT_DIGEST_DIFFERS : DAT_FOUND, best,
                   best_differs};
}

bool dat_version_newer(const char *a, const char *b) {
  while (*a != '\0' && *b != '\0') {
    bool da = *a >= '0' && *a <= '9';
    bool db = *b >= '0' && *b <= '9';
    if (da && db) {
      while (*a == '0')
        ++a;
      while (*b == '0')
        ++b;
      size_t la = 0, lb = 0;
      while (a[la] >= '0' && a[la] <= '9')
        ++la;
      while (b[lb] >= '0' && b[lb] <= '9')
        ++lb;
      if (la != lb) return la > lb;
      int order = memcmp(a, b, la);
      if (order != 0) return order > 0;
      a += la;
      b += lb;
      continue;
    }
    if (*a != *b) return static_cast<unsigned char>(*a) > static_cast<unsigned char>(*b);
    ++a;
    ++b;
  }
  return *a != '\0';
}

void dat_entry_game(const dat_index &index, const dat_entry &entry, char *out, size_t room) {
  record r = read_record(index, entry);
  copy_name(r.game + 1, r.game[0], out, room);
}

void dat_entry_name(const dat_index &index, const dat_entry &entry, char *out, size_t room) {
  record r = read_record(index, entry);
  if (room > 0) out[0] = '\0';
  if (r.kind == NAME_NONE) return;
  size_t used = 0;
  if (r.kind == NAME_AFTER_GAME || r.kind == NAME_GAME_GB) {
    used = copy_name(r.game + 1, r.game[0], out, room);
    // A cut game's name leaves no room for the extension.
    if (used < r.game[0]) return;
  }
  if (r.kind == NAME_GAME_GB)
    copy_name(reinterpret_cast<const unsigned char *>(GB), strlen(GB), out + used, room - used);
  else if (r.name != nullptr)
    copy_name(r.name + 1, r.name[0], out + used, room - used);
}
