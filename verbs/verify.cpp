// The verify check: the header's own checks, the digests and the database,
// one block of lines per file in the style of the header report.
#include "verify.h"

#include "cartridge_header.h"
#include "dat.h"
#include "digest.h"

#include "host.h"
#include "say.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

namespace {

enum { REASONS_SIZE = 512, REASON_SIZE = 96 };

// What a block concludes: the reasons against the dump, joined by ", ".
struct verdict {
  bool bad;
  bool doubtful;
  char reasons[REASONS_SIZE];
};

// Adds a reason against the dump; a bad one makes the dump bad, another doubtful.
void add_reason(verdict *v, bool bad, const char *reason) {
  if (bad)
    v->bad = true;
  else
    v->doubtful = true;
  size_t used = strlen(v->reasons);
  snprintf(v->reasons + used, sizeof v->reasons - used, "%s%s", used > 0 ? ", " : "", reason);
}

// Returns true when the name ends in ".sav", in any case.
bool is_save_name(const char *name) {
  size_t n = strlen(name);
  if (n < 4) return false;
  const char *tail = name + n - 4;
  const char sav[] = ".sav";
  for (int i = 0; i < 4; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != sav[i]) return false;
  }
  return true;
}

// Prints the block of a file that is not checked as a ROM; returns 0.
int report_not_a_rom(const char *name, size_t size, uint32_t crc, const char *sha1_hex, bool save,
                     FILE *out) {
  fprintf(out, "%s\nFile size... %zu bytes\nCRC32... %08" PRIX32 "\nSHA-1... %s\n", name, size, crc,
          sha1_hex);
  if (save)
    fprintf(out, "Not checked as a ROM: a save file\n");
  else
    fprintf(out, "Not checked as a ROM: shorter than a cartridge header (%d bytes)\n", HEADER_END);
  return 0;
}

// Prints the size line and, when the data repeats, the loop line.
void report_size(const unsigned char *data, size_t size, int rom_code, verdict *v, FILE *out) {
  int64_t expected = cartridge_rom_bytes(rom_code);
  size_t loop = cartridge_loop_size(data, size);
  fprintf(out, "File size... %zu bytes", size);
  if (expected < 0) {
    fprintf(out, "; the header's ROM size is unknown\n");
    add_reason(v, false, "unknown ROM size in the header");
  } else if (static_cast<uint64_t>(expected) == size) {
    fprintf(out, ", as the header says\n");
  } else if (static_cast<uint64_t>(expected) > size) {
    fprintf(out, ", short of the %" PRId64 " the header says\n", expected);
    add_reason(v, true, "short dump");
  } else {
    fprintf(out, ", more than the %" PRId64 " the header says\n", expected);
    // A repeat within the header's size already says what the surplus is.
    if (loop == 0 || loop > static_cast<uint64_t>(expected))
      add_reason(v, false, "longer than the header says");
  }
  if (loop != 0) {
    fprintf(out,
            "Loop... the data repeats after %zu bytes: an overdump, or a reader that lost "
            "its banking\n",
            loop);
    char reason[REASON_SIZE];
    snprintf(reason, sizeof reason, "the data repeats after %zu bytes", loop);
    add_reason(v, true, reason);
  }
}

// Prints the boot logo and both checksum lines.
void report_checks(const unsigned char *data, size_t size, verdict *v, FILE *out) {
  if (cartridge_logo_ok(data, size)) {
    fprintf(out, "Boot logo... OK\n");
  } else {
    fprintf(out, "Boot logo... differs from the one the console checks\n");
    add_reason(v, true, "boot logo differs");
  }
  int header = cartridge_header_checksum(data, size);
  int stored_header = data[HEADER_CHECKSUM];
  if (header == stored_header) {
    fprintf(out, "Header checksum... OK (0x%02X)\n", stored_header);
  } else {
    fprintf(out, "Header checksum... differs: computed 0x%02X, stored 0x%02X\n", header,
            stored_header);
    add_reason(v, true, "header checksum differs");
  }
  int global = cartridge_global_checksum(data, size);
  int stored_global = cartridge_stored_global_checksum(data, size);
  if (global == stored_global) {
    fprintf(out, "Global checksum... OK (0x%04X)\n", stored_global);
  } else {
    fprintf(out, "Global checksum... differs: computed 0x%04X, stored 0x%04X\n", global,
            stored_global);
    // The console never checks it; genuine cartridges, homebrew and patched ROMs fail it.
    add_reason(v, false, "global checksum differs (the console never checks it)");
  }
}

// Prints the database line; returns true when the database names the dump a good one.
bool report_database(const dat_result &match, verdict *v, FILE *out) {
  static const char *const tags[] = {"", " [verified]", " [bad dump]", " [no dump]"};
  switch (match.outcome) {
  case DAT_FOUND:
    fprintf(out, "Database... %s%s\n", match.game, tags[match.status]);
    if (match.status == DAT_STATUS_BADDUMP) {
      add_reason(v, true, "the database lists it as a bad dump");
      return false;
    }
    if (match.status == DAT_STATUS_NODUMP) {
      add_reason(v, false, "the database has no good dump of it");
      return false;
    }
    return true;
  case DAT_SHA1_DIFFERS:
    fprintf(out, "Database... %s has this size and CRC32, but another SHA-1\n", match.game);
    add_reason(v, false, "SHA-1 differs from the database's");
    return false;
  default:
    fprintf(out, "Database... not found: no entry has this size and CRC32\n");
    add_reason(v, false, "not in the database");
    return false;
  }
}

// The digests of a file, as the DAT matches them and as the block shows them.
struct file_digests {
  dat_key key;
  char sha1_hex[SHA1_HEX_SIZE];
};

// Computes the digests; returns false (with its line on stderr) when SHA-1 fails.
bool digest_file(const char *name, const unsigned char *data, size_t size, file_digests *d) {
  d->key.size = size;
  d->key.crc32 = digest_crc32(data, size);
  if (digest_sha1(data, size, d->key.sha1) != 0) {
    say("%s: cannot compute the SHA-1: the system's cryptography failed", name);
    return false;
  }
  digest_hex(d->key.sha1, SHA1_SIZE, d->sha1_hex);
  return true;
}

// Returns true when the file is checked as a ROM: long enough for a header, not a save.
bool is_rom(const char *name, size_t size) { return size >= HEADER_END && !is_save_name(name); }

// Prints the block of a file; match is the database's answer, or null
// without a database. Returns 0 for a good dump or no ROM, else 1.
int report(const char *name, const unsigned char *data, size_t size, const file_digests &d,
           const dat_result *match, FILE *out) {
  if (!is_rom(name, size))
    return report_not_a_rom(name, size, d.key.crc32, d.sha1_hex, is_save_name(name), out);

  int type = data[HEADER_TYPE];
  int rom_code = data[HEADER_ROM_SIZE];
  int ram_code = data[HEADER_RAM_SIZE];
  char title[TITLE_MAX + 1];
  cartridge_title(data, size, title);
  fprintf(out, "%s\nGame title... %s\nMBC type... %s\nROM size... %s\nRAM size... %s\n", name,
          title, cartridge_type_name(type), rom_size_name(rom_code, type),
          ram_size_name(ram_code, type));
  verdict v = {};
  report_size(data, size, rom_code, &v, out);
  report_checks(data, size, &v, out);
  fprintf(out, "CRC32... %08" PRIX32 "\nSHA-1... %s\n", d.key.crc32, d.sha1_hex);
  bool known_good = match != nullptr && report_database(*match, &v, out);

  // Bytes the database knows as a good dump are the cartridge's own, whatever the header says.
  if (known_good && v.reasons[0] != '\0') {
    fprintf(out, "Good dump: the database has the same bytes (%s)\n", v.reasons);
    return 0;
  }
  if (v.bad)
    fprintf(out, "Bad dump: %s\n", v.reasons);
  else if (v.doubtful)
    fprintf(out, "Doubtful dump: %s\n", v.reasons);
  else
    fprintf(out, "Good dump\n");
  return v.bad || v.doubtful ? 1 : 0;
}

// Scans the DAT for the key (null: only checks it). Returns false, with its
// line on stderr, when the DAT does not parse; dat_name null stands for "the DAT".
bool scan_dat(const char *text, size_t size, const dat_key *key, const char *dat_name,
              dat_result *match) {
  if (dat_scan(text, size, key, match) != DAT_PARSE_ERROR) return true;
  if (dat_name == nullptr)
    say("cannot use the DAT: line %d: %s", match->line, match->message);
  else
    say("%s: line %d: %s", dat_name, match->line, match->message);
  return false;
}

} // namespace

int read_whole_file(const char *path, unsigned char **data, size_t *size) {
  // A FIFO or a device would never end, or hold the check up.
  FILE *f = host_open_regular(path);
  if (f == nullptr) return -1;
  // The size only sizes the buffer: the file may change while it is read.
  long long known = host_file_size(f);
  size_t room = known > 0 ? static_cast<size_t>(known) + 1 : 4096;
  unsigned char *buffer = static_cast<unsigned char *>(malloc(room));
  size_t used = 0;
  int error = buffer == nullptr ? ENOMEM : 0;
  while (error == 0) {
    if (used == room) {
      unsigned char *bigger = static_cast<unsigned char *>(realloc(buffer, room * 2));
      if (bigger == nullptr) {
        error = ENOMEM;
        break;
      }
      buffer = bigger;
      room *= 2;
    }
    used += fread(buffer + used, 1, room - used, f);
    if (ferror(f))
      error = errno != 0 ? errno : EIO;
    else if (feof(f))
      break;
  }
  if (fclose(f) != 0 && error == 0) error = errno;
  if (error != 0) {
    free(buffer);
    errno = error;
    return -1;
  }
  *data = buffer;
  *size = used;
  return 0;
}

const char *read_error_text(int err) {
  return err == EINVAL ? "not a regular file" : strerror(err);
}

int verify_rom(const char *display_name, const unsigned char *data, size_t size,
               const char *dat_text, size_t dat_size, FILE *out) {
  file_digests d;
  if (!digest_file(display_name, data, size, &d)) return 2;
  dat_result match;
  bool looked_up = dat_text != nullptr && is_rom(display_name, size);
  if (looked_up && !scan_dat(dat_text, dat_size, &d.key, nullptr, &match)) return 2;
  return report(display_name, data, size, d, looked_up ? &match : nullptr, out);
}

int verify_files(const char *const *paths, int count, const char *dat_path) {
  char *dat = nullptr;
  size_t dat_size = 0;
  if (dat_path != nullptr &&
      read_whole_file(dat_path, reinterpret_cast<unsigned char **>(&dat), &dat_size) != 0) {
    say("cannot read %s: %s", dat_path, read_error_text(errno));
    return 2;
  }
  // The DAT is checked by the first file's look-up, which prints nothing
  // before it is done, or by a scan of its own where there is no look-up.
  bool dat_checked = dat == nullptr;
  dat_result match;
  int worst = 0;
  bool first = true;
  for (int i = 0; i < count; ++i) {
    unsigned char *data = nullptr;
    size_t size = 0;
    file_digests d;
    bool readable = read_whole_file(paths[i], &data, &size) == 0;
    int read_error = errno;
    bool digested = readable && digest_file(paths[i], data, size, &d);
    bool looked_up = digested && dat != nullptr && is_rom(paths[i], size);
    if (!dat_checked || looked_up) {
      if (!scan_dat(dat, dat_size, looked_up ? &d.key : nullptr, dat_path, &match)) {
        free(data);
        free(dat);
        return 2;
      }
      dat_checked = true;
    }
    if (!readable) {
      // The line stands where it belongs among the blocks, also on a terminal.
      say("cannot read %s: %s", paths[i], read_error_text(read_error));
    }
    if (!digested) {
      worst = 2;
      free(data);
      continue;
    }
    // The blocks stay apart from each other on the page.
    if (!first) fputc('\n', stdout);
    first = false;
    int status = report(paths[i], data, size, d, looked_up ? &match : nullptr, stdout);
    free(data);
    if (status > worst) worst = status;
  }
  bool refused = !dat_checked && !scan_dat(dat, dat_size, nullptr, dat_path, &match);
  free(dat);
  if (refused) return 2;
  if (fflush(stdout) != 0 || ferror(stdout)) {
    say("cannot write the results: %s", strerror(errno));
    return 2;
  }
  return worst;
}

int verify_save_file(const char *path) {
  unsigned char *data = nullptr;
  size_t size = 0;
  if (read_whole_file(path, &data, &size) != 0) {
    say("cannot read %s: %s", path, read_error_text(errno));
    return 2;
  }
  file_digests d;
  int status = 2;
  if (digest_file(path, data, size, &d)) {
    status = report_not_a_rom(path, size, d.key.crc32, d.sha1_hex, true, stdout);
  }
  free(data);
  return status;
}
