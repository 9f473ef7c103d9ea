// The backup verb: the whole cartridge in one command. One open of the port,
// the header, the ROM and the save each read until two reads agree, the
// files named after the title or the DAT's game, and a report beside them.
#include "cli.h"

#include "dats.h"
#include "file_name.h"
#include "host.h"
#include "json.h"
#include "parts.h"
#include "reader_verbs.h"
#include "say.h"
#include "session.h"
#include "verify.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

// A part of the cartridge as the backup ends with it.
struct backup_part {
  const char *what;    // "ROM" or "Save"
  part_reads reads;    // how it was read
  verify_result check; // the kept read's check (a save: size and digests)
  bool checked;        // check holds something
  std::string path;    // the file it goes into
  part_kept kept;      // what was written
};

// Returns the stem of the backup's files in folder: the DAT's game when the
// ROM matched an entry, else the title as the menu names files.
std::string file_stem(const std::string &folder, const header_info &header,
                      const verify_result *rom) {
  char name[PATH_SIZE];
  if (rom != nullptr && rom->looked_up && rom->db_outcome == DAT_FOUND && !rom->game.empty()) {
    name_from_text(rom->game.c_str(), "", name, sizeof name);
  } else {
    name_from_title(header.title, "", name, sizeof name);
  }
  char path[PATH_SIZE];
  if (folder.empty() || host_join(folder.c_str(), name, path, sizeof path) != 0) return name;
  return path;
}

// Returns the ROM's extension: ".gbc" for a cartridge only the colour
// console runs (flag 0xC0), else ".gb".
const char *rom_extension(const bytes_read *rom) {
  bool colour_only =
      rom != nullptr && rom->size() > HEADER_COLOUR_FLAG && (*rom)[HEADER_COLOUR_FLAG] == 0xC0;
  return colour_only ? ".gbc" : ".gb";
}

// Returns true when none of paths is taken, or force lets them be
// replaced; else says which one is taken and returns false.
bool free_names(const std::vector<std::string> &paths, bool force) {
  if (force) return true;
  for (const std::string &path : paths) {
    if (host_exists(path.c_str())) {
      say("%s exists: --force replaces it", path.c_str());
      return false;
    }
  }
  return true;
}

// Returns now as ISO 8601 local time with its offset: 2026-12-20T09:30:00+01:00.
std::string iso_time(time_t now) {
  tm local;
  host_local_time(now, &local);
  char text[40];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  int offset = host_utc_offset_minutes(now);
  char zone[16];
  snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+',
           (offset < 0 ? -offset : offset) / 60, (offset < 0 ? -offset : offset) % 60);
  return std::string(text) + zone;
}

// Returns the bytes of every read of part.
long long bytes_moved(const part_reads &part) {
  long long bytes = 0;
  for (const bytes_read &read : part.reads)
    bytes += static_cast<long long>(read.size());
  return bytes;
}

// Writes the lines of a part into the report.
void report_part(FILE *out, const backup_part &part) {
  const char *what = part.what;
  const part_reads &r = part.reads;
  fprintf(out, "%s file: %s\n", what,
          part.kept.files.empty() ? "none written" : part.kept.files.front().c_str());
  for (size_t i = 1; i < part.kept.files.size(); ++i)
    fprintf(out, "%s file: %s\n", what, part.kept.files[i].c_str());
  if (part.checked) {
    fprintf(out, "%s size: %" PRIu64 " bytes\n%s CRC32: %08" PRIx32 "\n%s SHA-1: %s\n", what,
            part.check.size, what, part.check.crc32, what, part.check.sha1);
  }
  std::string reads = reads_words(r);
  fprintf(out, "%s reads: %zu made; %s\n", what, r.reads.size(),
          reads.empty() ? "one asked for" : reads.c_str());
  double seconds = static_cast<double>(r.elapsed_ms) / 1000;
  fprintf(out, "%s time: %.1f s\n", what, seconds);
  if (r.elapsed_ms > 0) {
    fprintf(out, "%s rate: %.1f KiB/s\n", what,
            static_cast<double>(bytes_moved(r)) / 1024 / seconds);
  }
  if (part.checked && part.check.kind == VERIFY_ROM) {
    const char *verdict = verdict_word(part.check.verdict);
    std::string why;
    for (const std::string &reason : part.check.reasons)
      why += (why.empty() ? "" : "; ") + reason;
    fprintf(out, "%s verdict: %s%s%s\n", what, verdict != nullptr ? verdict : "not checked",
            why.empty() ? "" : ": ", why.c_str());
    if (part.check.looked_up && part.check.db_outcome == DAT_FOUND) {
      fprintf(out, "%s DAT: %s (%s)\n%s DAT entry: %s\n", what, part.check.dat_name.c_str(),
              part.check.dat_version.c_str(), what, part.check.game.c_str());
    }
  }
}

// Writes the report into path. Returns true, or false after saying why not.
bool write_report(const std::string &path, const opened_port &port, const header_info &header,
                  time_t started, const std::vector<backup_part> &parts,
                  const std::vector<std::string> &written) {
  char temp[PATH_SIZE];
  FILE *out = host_create_beside(path.c_str(), temp, sizeof temp);
  if (out == nullptr) {
    say("cannot create %s: %s", path.c_str(), strerror(errno));
    return false;
  }
  fprintf(out, "Program: tollenbrix 1.7\nDate: %s\nPort: %s\nRate: %d baud\n",
          iso_time(started).c_str(), port.name.c_str(), port.baud);
  fprintf(out,
          "Title: %s\nCartridge type: %s (%d)\nROM size code: %s (%d)\nRAM size code: %s (%d)\n",
          header.title, cartridge_type_name(header.type), header.type,
          rom_size_name(header.rom_code, header.type), header.rom_code,
          ram_size_name(header.ram_code, header.type), header.ram_code);
  for (const backup_part &part : parts)
    report_part(out, part);
  std::string files;
  for (const std::string &file : written)
    files += (files.empty() ? "" : ", ") + file;
  fprintf(out, "Files written: %s, %s\n", files.c_str(), path.c_str());
  bool ok = !ferror(out);
  if (host_commit(out) != 0 || !ok || host_replace(temp, path.c_str()) != 0) {
    say("cannot write %s: %s", path.c_str(), strerror(errno));
    host_remove(temp);
    return false;
  }
  return true;
}

// Returns the check of the read kept of part (a ROM's against dats), named
// name, or of nothing when no read is kept.
verify_result check_kept(const part_reads &part, const std::string &name, const dat_index *dats,
                         bool *checked) {
  *checked = part.fate == PART_AGREED;
  if (!*checked) return verify_result{};
  const bytes_read &kept = part.reads[static_cast<size_t>(part.chosen)];
  return verify_image(name.c_str(), kept.data(), kept.size(),
                      part.kind == TRANSFER_ROM ? VERIFY_AS_ROM : VERIFY_AS_SAVE, dats);
}

// Prints the results of a part on standard output (none with json) and
// says what is wrong with it. Returns its exit status.
int show_part(const backup_part &part, bool json) {
  std::string reads = reads_words(part.reads);
  if (part.reads.fate == PART_DISAGREED) {
    if (!json) {
      printf("%s reads... %s\n", part.what, reads.c_str());
      for (const std::string &file : part.kept.files)
        printf("Kept... %s\n", file.c_str());
    }
    say("no two of the %d reads of the %s agree: the connection to the cartridge is unreliable; "
        "clean its contacts, reseat it and try again (every read is kept)",
        static_cast<int>(part.reads.reads.size()),
        part.what == std::string("ROM") ? "ROM" : "save");
    return EXIT_FAILED;
  }
  const verify_result &shown = part.check;
  if (!json) {
    print_verify_block(shown, stdout);
    if (!reads.empty()) printf("%s reads... %s\n", part.what, reads.c_str());
  }
  if (part.reads.results[static_cast<size_t>(part.reads.chosen)] == TRANSFER_SHORT) {
    say("the %s is short: %" PRIu64 " of the %lld bytes the header says: kept as %s", part.what,
        part.check.size, part.reads.expected, shown.name.c_str());
    return EXIT_FAILED;
  }
  if (part.kept.bad) {
    say("a bad dump does not replace a file: kept as %s", shown.name.c_str());
    return EXIT_FAILED;
  }
  return verify_status(part.check);
}

} // namespace

int verb_backup(const port_choice &port, const backup_options &options) {
  // Nothing is asked of the reader before the files have somewhere to go.
  if (!options.folder.empty() && !host_is_folder(options.folder.c_str())) {
    say("%s: no such folder", options.folder.c_str());
    return EXIT_USAGE;
  }
  dat_index index;
  if (load_dats(options.dats, &index) != EXIT_DONE) return EXIT_USAGE;
  const dat_index *dats = index.dats.empty() ? nullptr : &index;
  verb_reader reader;
  int status = open_reader(reader, port, nullptr);
  if (status != EXIT_DONE) return status;
  const opened_port &opened = reader.port;
  time_t started = time(nullptr);
  const header_info &header = reader.header;
  long long ram = header_dump_bytes(header, TRANSFER_SAVE);

  // The title's names are checked before anything is read, the DAT's once
  // the ROM has said which game it is.
  std::string stem = file_stem(options.folder, header, nullptr);
  if (!free_names({stem + ".gb", stem + ".sav", stem + ".txt"}, options.force)) {
    return finish(EXIT_USAGE);
  }
  std::vector<backup_part> parts;
  backup_part rom = {"ROM", read_part(reader, TRANSFER_ROM, options.passes, dats), {}, false, "",
                     {}};
  if (rom.reads.fate == PART_FAILED) {
    return finish(transfer_failed(rom.reads.failure, nullptr, opened));
  }
  rom.check = check_kept(rom.reads, stem, dats, &rom.checked);
  stem = file_stem(options.folder, header, rom.checked ? &rom.check : nullptr);
  const bytes_read *kept_rom =
      rom.checked ? &rom.reads.reads[static_cast<size_t>(rom.reads.chosen)] : nullptr;
  rom.path = stem + rom_extension(kept_rom);
  if (!free_names({rom.path, stem + ".sav", stem + ".txt"}, options.force)) {
    return finish(EXIT_USAGE);
  }
  parts.push_back(rom);

  if (ram > 0) {
    // The save is the user's own data: it is read however the ROM went, and
    // always twice at least.
    int passes = options.passes < 2 ? 2 : options.passes;
    backup_part save = {
        "Save", read_part(reader, TRANSFER_SAVE, passes, nullptr), {}, false, stem + ".sav", {}};
    if (save.reads.fate == PART_FAILED) {
      transfer_failed(save.reads.failure, nullptr, opened);
      status = EXIT_FAILED;
    } else {
      save.check = check_kept(save.reads, save.path, nullptr, &save.checked);
      parts.push_back(save);
    }
  }
  link_closed();

  std::vector<std::string> written;
  for (backup_part &part : parts) {
    part.kept = keep_part(part.reads, part.path, part.checked ? &part.check : nullptr, opened);
    if (!part.kept.files.empty()) part.check.name = part.kept.files.front();
    written.insert(written.end(), part.kept.files.begin(), part.kept.files.end());
    if (part.kept.status > status) status = part.kept.status;
  }
  std::string report = stem + ".txt";
  bool reported = write_report(report, opened, header, started, parts, written);
  if (!reported) status = EXIT_FAILED;

  if (options.json) {
    nlohmann::json files = written;
    if (reported) files.push_back(report);
    const backup_part *save = parts.size() > 1 ? &parts[1] : nullptr;
    // A failed write is said once, for every verb, when the results are flushed.
    (void)print_json({{"port", opened.name},
                      {"rate", opened.baud},
                      {"header", header_json(header)},
                      {"rom", part_json(parts[0].reads, parts[0].kept,
                                        parts[0].checked ? &parts[0].check : nullptr)},
                      {"save", save != nullptr ? part_json(save->reads, save->kept,
                                                           save->checked ? &save->check : nullptr)
                                               : nlohmann::json(nullptr)},
                      {"report", reported ? nlohmann::json(report) : nlohmann::json(nullptr)},
                      {"files", files}});
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0 && !options.json) printf("\n");
    int shown = show_part(parts[i], options.json);
    if (shown > status) status = shown;
  }
  if (!options.json) {
    if (ram == 0) printf("\nSave... none: this cartridge has no save RAM\n");
    if (reported) printf("\nReport... %s\n", report.c_str());
  }
  if (parts.front().reads.fate == PART_DISAGREED && parts.size() > 1) {
    say("the ROM's reads disagree, so the connection is poor: the save was read all the same, "
        "and its reads are checked on their own");
  }
  return status;
}
