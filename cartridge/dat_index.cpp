// SPDX-License-Identifier: MIT
// The DAT index: one scan of each DAT fills a list of its entries, sorted
// once; a look-up is a binary search and a ranking of the few equal keys.
#include "dat_index.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The scan of one DAT into the index.
struct filling {
  std::vector<dat_entry> *entries;
  const char *text;
  int source;
  long count;
};

void add_entry(void *context, const dat_rom &rom) {
  filling &f = *static_cast<filling *>(context);
  ++f.count;
  // An entry without a size or a CRC32 can match nothing.
  if (!rom.has_size || !rom.has_crc32) return;
  dat_entry entry = {};
  entry.size = rom.size;
  entry.crc32 = rom.crc32;
  entry.has_sha1 = rom.has_sha1;
  memcpy(entry.sha1, rom.sha1, SHA1_SIZE);
  entry.status = static_cast<unsigned char>(rom.status);
  entry.source = static_cast<uint16_t>(f.source);
  // The text is shorter than 4 GiB, so its offsets and lengths fit.
  entry.game_at = static_cast<uint32_t>(rom.game - f.text);
  entry.game_length = static_cast<uint32_t>(rom.game_length);
  entry.name_at = rom.name != nullptr ? static_cast<uint32_t>(rom.name - f.text) : UINT32_MAX;
  entry.name_length = static_cast<uint32_t>(rom.name_length);
  f.entries->push_back(entry);
}

bool key_before(const dat_entry &a, const dat_entry &b) {
  return a.size != b.size ? a.size < b.size : a.crc32 < b.crc32;
}

// Returns true when entry a beats b for key (both of its size and CRC32).
bool beats(const dat_index &index, const dat_entry &a, const dat_entry &b, const dat_key &key) {
  auto rank = [&key](const dat_entry &e) {
    if (!e.has_sha1) return int{DAT_MATCH_CRC32};
    return memcmp(e.sha1, key.sha1, SHA1_SIZE) == 0 ? int{DAT_MATCH_SHA1}
                                                    : int{DAT_MATCH_SHA1_DIFFERS};
  };
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra > rb;
  const char *va = index.dats[a.source].header.version;
  const char *vb = index.dats[b.source].header.version;
  if (dat_version_newer(va, vb)) return true;
  if (dat_version_newer(vb, va)) return false;
  // The sort is stable: the earlier in the list came first.
  return &a < &b;
}

// Returns how many <rom> tags the text may hold, to make room for them at once.
size_t roms_in(const std::vector<char> &text) {
  size_t count = 0;
  if (text.empty()) return 0;
  const char *p = text.data();
  const char *end = p + text.size();
  while ((p = static_cast<const char *>(memchr(p, '<', static_cast<size_t>(end - p)))) != nullptr) {
    ++p;
    if (end - p >= 3 && memcmp(p, "rom", 3) == 0) ++count;
  }
  return count;
}

} // namespace

int dat_index_add(dat_index &index, const std::string &file, std::vector<char> text,
                  dat_result *result) {
  memset(result, 0, sizeof *result);
  if (text.size() >= UINT32_MAX || index.dats.size() >= UINT16_MAX) {
    result->outcome = DAT_PARSE_ERROR;
    result->line = 1;
    snprintf(result->message, sizeof result->message, "%s",
             text.size() >= UINT32_MAX ? "4 GiB or more of text" : "too many DATs");
    return DAT_PARSE_ERROR;
  }
  size_t before = index.entries.size();
  index.entries.reserve(before + roms_in(text));
  filling f = {&index.entries, text.data(), static_cast<int>(index.dats.size()), 0};
  dat_header header;
  if (dat_read(text.data(), text.size(), add_entry, &f, &header, result) == DAT_PARSE_ERROR) {
    index.entries.resize(before);
    return DAT_PARSE_ERROR;
  }
  index.dats.push_back(dat_source{file, header, std::move(text), f.count});
  return DAT_NOT_FOUND;
}

void dat_index_sort(dat_index &index) {
  std::stable_sort(index.entries.begin(), index.entries.end(), key_before);
}

dat_found dat_index_find(const dat_index &index, const dat_key &key) {
  dat_entry probe = {};
  probe.size = key.size;
  probe.crc32 = key.crc32;
  auto range = std::equal_range(index.entries.begin(), index.entries.end(), probe, key_before);
  const dat_entry *best = nullptr;
  for (auto it = range.first; it != range.second; ++it) {
    if (best == nullptr || beats(index, *it, *best, key)) best = &*it;
  }
  if (best == nullptr) return dat_found{DAT_NOT_FOUND, nullptr};
  bool differs = best->has_sha1 && memcmp(best->sha1, key.sha1, SHA1_SIZE) != 0;
  return dat_found{differs ? DAT_SHA1_DIFFERS : DAT_FOUND, best};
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
  const char *text = index.dats[entry.source].text.data();
  dat_decode(text + entry.game_at, entry.game_length, out, room);
}

void dat_entry_name(const dat_index &index, const dat_entry &entry, char *out, size_t room) {
  if (entry.name_at == UINT32_MAX) {
    out[0] = '\0';
    return;
  }
  const char *text = index.dats[entry.source].text.data();
  dat_decode(text + entry.name_at, entry.name_length, out, room);
}
