// SPDX-License-Identifier: MIT
// The verify check: the header's own checks, the digests and the database,
// gathered into a result, and the block of lines in the style of the header
// report that is made from it.
#include "verify.h"

#include "host.h"
#include "job.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

enum { READ_BLOCK = 64 * 1024 };

bool is_save_name(const char *name) { return name_ends_in(name, ".sav"); }

bool is_rom_name(const char *name) {
  return name_ends_in(name, ".gb") || name_ends_in(name, ".gbc");
}

// Adds a reason against the dump.
void add_reason(verify_result &r, const std::string &reason) { r.reasons.push_back(reason); }

// The reasons' verdicts are decided where they are added: a bad one makes
// the dump bad, another doubtful.
struct weight {
  bool bad, doubtful;
};

void against(verify_result &r, weight &w, bool bad, const std::string &reason) {
  add_reason(r, reason);
  if (bad)
    w.bad = true;
  else
    w.doubtful = true;
}

// The size check and the loop.
void check_size(verify_result &r, weight &w, const unsigned char *data, size_t kept) {
  r.header_size = cartridge_rom_bytes(r.rom_code);
  if (r.size > verify_largest_rom()) {
    r.size_check = SIZE_OVER_ANY;
    against(r, w, true, "larger than any cartridge");
    return;
  }
  r.loop = cartridge_loop_size(data, kept);
  if (r.header_size < 0) {
    r.size_check = SIZE_UNKNOWN;
    against(r, w, false, "unknown ROM size in the header");
  } else if (static_cast<uint64_t>(r.header_size) == r.size) {
    r.size_check = SIZE_AS_HEADER;
  } else if (static_cast<uint64_t>(r.header_size) > r.size) {
    r.size_check = SIZE_SHORT;
    against(r, w, true, "short dump");
  } else {
    r.size_check = SIZE_LONGER;
    // A repeat within the header's size already says what the surplus is.
    if (r.loop == 0 || r.loop > static_cast<uint64_t>(r.header_size))
      against(r, w, false, "longer than the header says");
  }
  if (r.loop != 0)
    against(r, w, true, "the data repeats after " + std::to_string(r.loop) + " bytes");
}

// The header's fields, the boot logo and both checksums.
void check_header(verify_result &r, weight &w, const unsigned char *data, size_t kept) {
  r.type = data[HEADER_TYPE];
  r.rom_code = data[HEADER_ROM_SIZE];
  r.ram_code = data[HEADER_RAM_SIZE];
  r.colour_flag = data[HEADER_COLOUR_FLAG];
  cartridge_title(data, kept, r.title);
  check_size(r, w, data, kept);
  r.logo = cartridge_logo_ok(data, kept) ? CHECK_OK : CHECK_DIFFERS;
  memcpy(r.logo_bytes, data + HEADER_LOGO, LOGO_SIZE);
  if (r.logo != CHECK_OK) against(r, w, true, "boot logo differs");
  r.header_computed = cartridge_header_checksum(data, kept);
  r.header_stored = data[HEADER_CHECKSUM];
  r.header_checksum = r.header_computed == r.header_stored ? CHECK_OK : CHECK_DIFFERS;
  if (r.header_checksum != CHECK_OK) against(r, w, true, "header checksum differs");
  r.global_stored = cartridge_stored_global_checksum(data, kept);
  // The sum covers the whole file, of which only the first bytes were kept.
  if (r.size_check == SIZE_OVER_ANY) return;
  r.global_computed = cartridge_global_checksum(data, kept);
  r.global_checksum = r.global_computed == r.global_stored ? CHECK_OK : CHECK_DIFFERS;
  // The console never checks it; genuine cartridges, homebrew and patched ROMs fail it.
  if (r.global_checksum != CHECK_OK)
    against(r, w, false, "global checksum differs (the console never checks it)");
}

// The database's entry for the file; returns true when it names it a good
// dump. A file that no entry has is left for conclude to judge.
bool look_up(verify_result &r, weight &w, const dat_index &dats, const digests &d) {
  dat_key key = {r.size, d.crc32, {}, {}, {}};
  memcpy(key.md5, d.md5, MD5_SIZE);
  memcpy(key.sha1, d.sha1, SHA1_SIZE);
  memcpy(key.sha256, d.sha256, SHA256_SIZE);
  dat_found found = dat_index_find(dats, key);
  r.looked_up = true;
  r.db_outcome = found.outcome;
  if (found.entry == nullptr) return false;
  char name[DAT_NAME_SIZE];
  dat_entry_game(dats, *found.entry, name, sizeof name);
  r.game = name;
  dat_entry_name(dats, *found.entry, name, sizeof name);
  r.rom_name = name;
  const dat_source &source = dats.dats[dat_entry_source(dats, *found.entry)];
  r.dat_name = source.header.name;
  r.dat_version = source.header.version;
  r.dat_file = source.file;
  r.db_status = dat_entry_status(dats, *found.entry);
  // A match that proves the bytes by their SHA-1, not only by its absence.
  r.db_sha1 = found.outcome == DAT_FOUND && (dat_entry_digests(dats, *found.entry) & DAT_SHA1) != 0;
  if (found.outcome == DAT_DIGEST_DIFFERS) {
    r.db_differs = found.differs;
    bool one = found.differs == DAT_MD5 || found.differs == DAT_SHA1 || found.differs == DAT_SHA256;
    against(r, w, false,
            digest_names(found.differs) + (one ? " differs" : " differ") + " from the database's");
    return false;
  }
  if (r.db_status == DAT_STATUS_BADDUMP) {
    against(r, w, true, "the database lists it as a bad dump");
    return false;
  }
  if (r.db_status == DAT_STATUS_NODUMP) {
    against(r, w, false, "the database has no good dump of it");
    return false;
  }
  return true;
}

// Decides what the file is checked as from its name and size.
int kind_of(const char *name, uint64_t size, int as) {
  if (as == VERIFY_AS_SAVE || (as == VERIFY_AS_NAMED && is_save_name(name))) return VERIFY_SAVE;
  if (size >= HEADER_END) return VERIFY_ROM;
  return as == VERIFY_AS_ROM || is_rom_name(name) ? VERIFY_SHORT_ROM : VERIFY_OTHER;
}

// Runs the file's own checks over what was read: kept holds the file's
// first bytes (all of them up to verify_largest_rom()).
void conclude_own(verify_read &v, int as, const unsigned char *kept, size_t kept_size) {
  verify_result &r = v.result;
  r.kind = kind_of(r.name.c_str(), r.size, as);
  weight w = {false, false};
  if (r.kind == VERIFY_SAVE || r.kind == VERIFY_OTHER) {
    r.verdict = VERDICT_NOT_CHECKED;
    return;
  }
  if (r.kind == VERIFY_SHORT_ROM) {
    r.size_check = SIZE_SHORTER_HEADER;
    against(r, w, true, "shorter than a cartridge header");
    r.verdict = VERDICT_BAD;
    return;
  }
  check_header(r, w, kept, kept_size);
  v.bad = w.bad;
  v.doubtful = w.doubtful;
}

// Looks a ROM up in the DATs and gives it its verdict.
void conclude(verify_read &v, const dat_index *dats) {
  verify_result &r = v.result;
  if (r.kind != VERIFY_ROM) return;
  weight w = {v.bad, v.doubtful};
  r.db_good = dats != nullptr && look_up(r, w, *dats, v.sums);
  // A ROM whose own checks all hold is homebrew or a dump the DATs lack:
  // the database adds nothing against it. One whose checks fail is the
  // more doubtful for not being known.
  if (r.looked_up && r.db_outcome == DAT_NOT_FOUND && (w.bad || w.doubtful))
    against(r, w, false, "not in the database");
  // Bytes the database knows as a good dump are the cartridge's own, whatever the header says.
  if (r.db_good)
    r.verdict = VERDICT_GOOD;
  else
    r.verdict = w.bad ? VERDICT_BAD : w.doubtful ? VERDICT_DOUBTFUL : VERDICT_GOOD;
}

// Writes the digests into the result as hex.
void keep_digests(verify_result &r, const digests &d) {
  r.crc32 = d.crc32;
  digest_hex(d.md5, MD5_SIZE, r.md5);
  digest_hex(d.sha1, SHA1_SIZE, r.sha1);
  digest_hex(d.sha256, SHA256_SIZE, r.sha256);
}

verify_result blank_result(const char *name) {
  verify_result r = {};
  r.name = name;
  r.header_size = -1;
  r.kind = VERIFY_UNREADABLE;
  r.verdict = VERDICT_UNREADABLE;
  return r;
}

void unreadable(verify_result &r, const char *why) {
  r.kind = VERIFY_UNREADABLE;
  r.verdict = VERDICT_UNREADABLE;
  r.error = why;
}

const char *const DIGESTS_FAILED =
    "cannot compute the MD5, SHA-1 and SHA-256: the system's cryptography failed";

// The size line of a ROM's block.
void add_size(const verify_result &r, std::string &out) {
  size_t largest = verify_largest_rom();
  job_append(out, "File size... %" PRIu64 " bytes", r.size);
  switch (r.size_check) {
  case SIZE_UNKNOWN:
    job_append(out, "; the header's ROM size is unknown\n");
    break;
  case SIZE_AS_HEADER:
    job_append(out, ", as the header says\n");
    break;
  case SIZE_SHORT:
    job_append(out, ", short of the %" PRId64 " the header says\n", r.header_size);
    break;
  case SIZE_LONGER:
    job_append(out, ", more than the %" PRId64 " the header says\n", r.header_size);
    break;
  default:
    job_append(out, ", more than any cartridge holds (%zu): only the first %zu are checked\n",
               largest, largest);
    break;
  }
  if (r.loop != 0)
    job_append(out,
               "Loop... the data repeats after %" PRIu64
               " bytes: an overdump, or a reader that lost "
               "its banking\n",
               r.loop);
}

// The boot logo and both checksum lines.
void add_checks(const verify_result &r, std::string &out) {
  if (r.logo == CHECK_OK)
    job_append(out, "Boot logo... OK\n");
  else
    job_append(out, "Boot logo... differs from the one the console checks\n");
  if (r.header_checksum == CHECK_OK)
    job_append(out, "Header checksum... OK (0x%02X)\n", r.header_stored);
  else
    job_append(out, "Header checksum... differs: computed 0x%02X, stored 0x%02X\n",
               r.header_computed, r.header_stored);
  if (r.global_checksum == CHECK_OK)
    job_append(out, "Global checksum... OK (0x%04X)\n", r.global_stored);
  else if (r.global_checksum == CHECK_DIFFERS)
    job_append(out, "Global checksum... differs: computed 0x%04X, stored 0x%04X\n",
               r.global_computed, r.global_stored);
  else
    job_append(out, "Global checksum... not checked: the file is larger than any cartridge\n");
}

// The database's lines.
void add_database(const verify_result &r, std::string &out) {
  static const char *const tags[] = {"", " [verified]", " [bad dump]", " [no dump]"};
  if (r.db_outcome == DAT_NOT_FOUND) {
    job_append(out, "Database... not found: no entry has this size and CRC32\n");
    return;
  }
  if (r.db_outcome == DAT_DIGEST_DIFFERS)
    job_append(out, "Database... %s has this size and CRC32, but another %s\n", r.game.c_str(),
               digest_names(r.db_differs).c_str());
  else
    job_append(out, "Database... %s%s\n", r.game.c_str(), tags[r.db_status]);
  if (r.dat_name.empty())
    job_append(out, "DAT... %s\n", r.dat_file.c_str());
  else if (r.dat_version.empty())
    job_append(out, "DAT... %s\n", r.dat_name.c_str());
  else
    job_append(out, "DAT... %s (%s)\n", r.dat_name.c_str(), r.dat_version.c_str());
}

// The reasons joined by ", ".
std::string joined(const std::vector<std::string> &reasons) {
  std::string text;
  for (const std::string &reason : reasons)
    text += (text.empty() ? "" : ", ") + reason;
  return text;
}

void add_verdict(const verify_result &r, std::string &out) {
  out += verdict_line(r) + "\n";
  for (const verify_rename &rename : r.renames) {
    if (rename.error.empty())
      job_append(out, "%s... %s -> %s\n", rename.done ? "Renamed" : "Would rename",
                 rename.from.c_str(), rename.to.c_str());
    else
      job_append(out, "Not renamed... %s -> %s: %s\n", rename.from.c_str(), rename.to.c_str(),
                 rename.error.c_str());
  }
}

} // namespace

std::string verdict_line(const verify_result &r) {
  std::string reasons = joined(r.reasons);
  if (r.kind == VERIFY_UNREADABLE) return "";
  if (r.kind == VERIFY_SAVE) return "Not checked as a ROM: a save file";
  if (r.kind == VERIFY_OTHER)
    return job_text("Not checked as a ROM: shorter than a cartridge header (%d bytes)", HEADER_END);
  if (r.verdict == VERDICT_GOOD) {
    // Homebrew: every check of its own holds, and no DAT lists it.
    if (r.looked_up && r.db_outcome == DAT_NOT_FOUND) return "Good checksums; not in the database";
    if (reasons.empty()) return "Good dump";
    return job_text("Good dump: the database has the same bytes (%s)", reasons.c_str());
  }
  return job_text("%s dump: %s", r.verdict == VERDICT_BAD ? "Bad" : "Doubtful", reasons.c_str());
}

size_t verify_largest_rom() {
  size_t largest = 0;
  for (int code = 0; code < 256; ++code) {
    int64_t bytes = cartridge_rom_bytes(code);
    if (bytes > 0 && static_cast<size_t>(bytes) > largest) largest = static_cast<size_t>(bytes);
  }
  return largest;
}

verify_result verify_path(const char *path, int as, const dat_index *dats) {
  return verify_look_up(verify_read_path(path, as), dats);
}

verify_result verify_look_up(verify_read read, const dat_index *dats) {
  conclude(read, dats);
  return std::move(read.result);
}

verify_read verify_read_path(const char *path, int as) {
  verify_read v = {blank_result(path), {}, false, false};
  verify_result &r = v.result;
  // A FIFO or a device would never end, or hold the check up.
  FILE *f = host_open_regular(path);
  if (f == nullptr) {
    unreadable(r, read_error_text(errno));
    return v;
  }
  bool keep = as == VERIFY_AS_ROM || (as == VERIFY_AS_NAMED && !is_save_name(path));
  const size_t limit = keep ? verify_largest_rom() : 0;
  std::vector<unsigned char> kept;
  // The size only sizes the buffer: the file may change while it is read.
  long long known = host_file_size(f);
  if (known > 0)
    kept.reserve(static_cast<size_t>(known) < limit ? static_cast<size_t>(known) : limit);
  std::vector<unsigned char> buffer(READ_BLOCK);
  unsigned char *block = buffer.data();
  digest_stream *stream = digest_begin();
  bool hashed = stream != nullptr;
  int error = 0;
  for (;;) {
    size_t n = fread(block, 1, buffer.size(), f);
    if (n > 0) {
      if (hashed && digest_add(stream, block, n) != 0) hashed = false;
      if (kept.size() < limit) {
        size_t room = limit - kept.size();
        kept.insert(kept.end(), block, block + (n < room ? n : room));
      }
      r.size += n;
    }
    if (ferror(f)) {
      error = errno != 0 ? errno : EIO;
      break;
    }
    if (feof(f)) break;
  }
  if (fclose(f) != 0 && error == 0) error = errno;
  if (stream != nullptr && digest_end(stream, &v.sums) != 0) hashed = false;
  if (error != 0) {
    unreadable(r, read_error_text(error));
    return v;
  }
  if (!hashed) {
    unreadable(r, DIGESTS_FAILED);
    return v;
  }
  keep_digests(r, v.sums);
  conclude_own(v, as, kept.data(), kept.size());
  return v;
}

verify_result verify_image(const char *name, const unsigned char *data, size_t size, int as,
                           const dat_index *dats) {
  verify_read v = {blank_result(name), {}, false, false};
  if (digest_all(data, size, &v.sums) != 0) {
    unreadable(v.result, DIGESTS_FAILED);
    return v.result;
  }
  keep_digests(v.result, v.sums);
  v.result.size = size;
  size_t largest = verify_largest_rom();
  size_t kept = size < largest ? size : largest;
  conclude_own(v, as, data, kept);
  return verify_look_up(std::move(v), dats);
}

namespace {

// Returns words, or "unknown (0xNN)" for a code the tables lack, written
// into room (16 bytes).
const char *or_unknown(const char *words, int code, char *room) {
  if (words != nullptr) return words;
  snprintf(room, 16, "unknown (0x%02X)", static_cast<unsigned>(code) & 0xFF);
  return room;
}

} // namespace

std::string verify_block(const verify_result &r) {
  std::string out;
  if (r.kind == VERIFY_UNREADABLE) return out;
  job_append(out, "%s\n", r.name.c_str());
  if (r.kind == VERIFY_ROM) {
    char type_words[16], rom_words[16], ram_words[16];
    job_append(out, "Game title... %s\nMBC type... %s\nROM size... %s\nRAM size... %s\n", r.title,
               or_unknown(cartridge_type_words(r.type), r.type, type_words),
               or_unknown(rom_size_words(r.rom_code, r.type), r.rom_code, rom_words),
               or_unknown(ram_size_words(r.ram_code, r.type), r.ram_code, ram_words));
    add_size(r, out);
    add_checks(r, out);
  } else if (r.kind == VERIFY_SHORT_ROM) {
    job_append(out, "File size... %" PRIu64 " bytes, shorter than a cartridge header (%d bytes)\n",
               r.size, HEADER_END);
  } else {
    job_append(out, "File size... %" PRIu64 " bytes\n", r.size);
  }
  job_append(out, "CRC32... %08" PRIX32 "\nMD5... %s\nSHA-1... %s\nSHA-256... %s\n", r.crc32, r.md5,
             r.sha1, r.sha256);
  if (r.looked_up) add_database(r, out);
  add_verdict(r, out);
  return out;
}

int verify_status(const verify_result &r) {
  switch (r.verdict) {
  case VERDICT_DOUBTFUL:
  case VERDICT_BAD:
    return 1;
  case VERDICT_UNREADABLE:
    return 2;
  default:
    return 0;
  }
}

std::string digest_names(int digests) {
  static const struct {
    int bit;
    const char *name;
  } names[] = {{DAT_MD5, "MD5"}, {DAT_SHA1, "SHA-1"}, {DAT_SHA256, "SHA-256"}};
  std::vector<std::string> given;
  for (const auto &n : names) {
    if ((digests & n.bit) != 0) given.push_back(n.name);
  }
  std::string words;
  for (size_t i = 0; i < given.size(); ++i)
    words += (i == 0 ? "" : i + 1 == given.size() ? " and " : ", ") + given[i];
  return words;
}

const char *verdict_word(int verdict) {
  static const char *const words[] = {"good", "doubtful", "bad", "unreadable"};
  return verdict >= VERDICT_GOOD && verdict <= VERDICT_UNREADABLE ? words[verdict] : nullptr;
}

int read_whole_file(const char *path, size_t limit, std::vector<char> *bytes) {
  bytes->clear();
  // A FIFO or a device would never end, or hold the check up.
  FILE *f = host_open_regular(path);
  if (f == nullptr) return errno;
  // The size only sizes the buffer: the file may change while it is read.
  long long known = host_file_size(f);
  if (known > 0 && static_cast<unsigned long long>(known) <= limit)
    bytes->reserve(static_cast<size_t>(known));
  std::vector<char> block(READ_BLOCK);
  int error = 0;
  for (;;) {
    size_t n = fread(block.data(), 1, block.size(), f);
    if (bytes->size() + n > limit) {
      error = EFBIG;
      break;
    }
    bytes->insert(bytes->end(), block.data(), block.data() + n);
    if (ferror(f)) {
      error = errno != 0 ? errno : EIO;
      break;
    }
    if (feof(f)) break;
  }
  if (fclose(f) != 0 && error == 0) error = errno;
  if (error != 0) {
    bytes->clear();
    bytes->shrink_to_fit();
  }
  return error;
}

const char *read_error_text(int err) {
  return err == EINVAL ? "not a regular file" : strerror(err);
}

bool name_ends_in(const std::string &name, const char *ext) {
  size_t e = strlen(ext);
  if (name.size() < e) return false;
  for (size_t i = 0; i < e; ++i) {
    char c = name[name.size() - e + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ext[i]) return false;
  }
  return true;
}

verify_result verify_unreadable(const char *name, const char *why) {
  verify_result r = blank_result(name);
  unreadable(r, why);
  return r;
}
