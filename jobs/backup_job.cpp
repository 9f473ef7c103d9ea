// SPDX-License-Identifier: MIT
// The backup: the whole cartridge in one job.
#include "backup_job.h"

#include "file_name.h"
#include "host.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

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
bool free_names(const std::vector<std::string> &paths, bool force, job_context &context) {
  if (force) return true;
  for (const std::string &path : paths) {
    if (host_exists(path.c_str())) {
      job_say(context, path + " exists: --force replaces it");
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

// Adds the lines of a part to the report's text.
void report_part(std::string &out, const backup_part &part) {
  const char *what = part.what;
  const part_reads &r = part.reads;
  job_append(out, "%s file: %s\n", what,
             part.kept.files.empty() ? "none written" : part.kept.files.front().c_str());
  for (size_t i = 1; i < part.kept.files.size(); ++i)
    job_append(out, "%s file: %s\n", what, part.kept.files[i].c_str());
  if (part.checked) {
    job_append(out, "%s size: %" PRIu64 " bytes\n%s CRC32: %08" PRIx32 "\n%s SHA-1: %s\n", what,
               part.check.size, what, part.check.crc32, what, part.check.sha1);
  }
  job_append(out, "%s reads: %zu made; %s\n", what, r.reads.size(),
             part.reads_words.empty() ? "one asked for" : part.reads_words.c_str());
  double seconds = static_cast<double>(r.elapsed_ms) / 1000;
  job_append(out, "%s time: %.1f s\n", what, seconds);
  if (r.elapsed_ms > 0) {
    job_append(out, "%s rate: %.1f KiB/s\n", what,
               static_cast<double>(bytes_moved(r)) / 1024 / seconds);
  }
  if (part.checked && part.check.kind == VERIFY_ROM) {
    const char *verdict = verdict_word(part.check.verdict);
    std::string why;
    for (const std::string &reason : part.check.reasons)
      why += (why.empty() ? "" : "; ") + reason;
    job_append(out, "%s verdict: %s%s%s\n", what, verdict != nullptr ? verdict : "not checked",
               why.empty() ? "" : ": ", why.c_str());
    if (part.check.looked_up && part.check.db_outcome == DAT_FOUND) {
      job_append(out, "%s DAT: %s (%s)\n%s DAT entry: %s\n", what, part.check.dat_name.c_str(),
                 part.check.dat_version.c_str(), what, part.check.game.c_str());
    }
  }
}

// Returns the report's text: the program, the time, the port, the header,
// each part, and the files written.
std::string report_text(const backup_outcome &out) {
  const header_info &header = out.found.header;
  std::string text;
  job_append(text,
             "Program: tollenbrix " TOLLENBRIX_VERSION "\nDate: %s\nPort: %s\nRate: %d baud\n",
             iso_time(out.started).c_str(), out.found.port.name.c_str(), out.found.port.baud);
  job_append(text,
             "Title: %s\nCartridge type: %s (%d)\nROM size code: %s (%d)\nRAM size code: %s "
             "(%d)\n",
             header.title, cartridge_type_name(header.type), header.type,
             rom_size_name(header.rom_code, header.type), header.rom_code,
             ram_size_name(header.ram_code, header.type), header.ram_code);
  for (const backup_part &part : out.parts)
    report_part(text, part);
  std::string files;
  for (const std::string &file : out.files)
    files += (files.empty() ? "" : ", ") + file;
  job_append(text, "Files written: %s, %s\n", files.c_str(), out.report.c_str());
  return text;
}

// Writes text into path whole. Returns true, or false after saying why not.
bool write_report(const std::string &path, const std::string &text, job_context &context) {
  char temp[PATH_SIZE];
  FILE *out = host_create_beside(path.c_str(), temp, sizeof temp);
  if (out == nullptr) {
    job_say(context, job_text("cannot create %s: %s", path.c_str(), strerror(errno)));
    return false;
  }
  bool ok = fwrite(text.data(), 1, text.size(), out) == text.size();
  if (host_commit(out) != 0 || !ok || host_replace(temp, path.c_str()) != 0) {
    job_say(context, job_text("cannot write %s: %s", path.c_str(), strerror(errno)));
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

// Decides what is wrong with the part once it is kept: its problem line
// and its status.
void judge_part(backup_part &part) {
  part.reads_words = reads_words(part.reads);
  part.status = EXIT_DONE;
  if (part.reads.fate == PART_DISAGREED) {
    part.problem = job_text("no two of the %d reads of the %s agree: the connection to the "
                            "cartridge is unreliable; clean its contacts, reseat it and try again "
                            "(every read is kept)",
                            static_cast<int>(part.reads.reads.size()),
                            part.what == std::string("ROM") ? "ROM" : "save");
    part.status = EXIT_FAILED;
  } else if (part.reads.results[static_cast<size_t>(part.reads.chosen)] == TRANSFER_SHORT) {
    part.problem =
        job_text("the %s is short: %" PRIu64 " of the %lld bytes the header says: "
                 "kept as %s",
                 part.what, part.check.size, part.reads.expected, part.check.name.c_str());
    part.status = EXIT_FAILED;
  } else if (part.kept.bad) {
    part.problem =
        job_text("a bad dump does not replace a file: kept as %s", part.check.name.c_str());
    part.status = EXIT_FAILED;
  } else {
    part.status = verify_status(part.check);
  }
}

// Runs the backup of request into out. Returns the exit status.
int back_up(const backup_request &request, backup_outcome &out, job_context &context) {
  // Nothing is asked of the reader before the files have somewhere to go.
  if (!request.folder.empty() && !host_is_folder(request.folder.c_str())) {
    job_say(context, request.folder + ": no such folder");
    return EXIT_USAGE;
  }
  dat_index index;
  if (load_dats(request.dats, &index, context) != EXIT_DONE) return EXIT_USAGE;
  const dat_index *dats = index.dats.empty() ? nullptr : &index;
  job_reader reader;
  int status = open_reader(reader, request.reader, context);
  if (status != EXIT_DONE) return status;
  out.found = found_of(reader);
  out.started = time(nullptr);
  const header_info &header = reader.header;
  out.ram = header_dump_bytes(header, TRANSFER_SAVE);

  // The title's names are checked before anything is read, the DAT's once
  // the ROM has said which game it is.
  std::string stem = file_stem(request.folder, header, nullptr);
  if (!free_names({stem + ".gb", stem + ".sav", stem + ".txt"}, request.force, context)) {
    return EXIT_USAGE;
  }
  backup_part rom = {"ROM",    read_part(reader, TRANSFER_ROM, request.passes, dats, context),
                     {},       false,
                     "",       {},
                     "",       "",
                     EXIT_DONE};
  if (rom.reads.fate == PART_FAILED) {
    return transfer_failed(context, rom.reads.failure, nullptr, out.found.port);
  }
  rom.check = check_kept(rom.reads, stem, dats, &rom.checked);
  stem = file_stem(request.folder, header, rom.checked ? &rom.check : nullptr);
  const bytes_read *kept_rom =
      rom.checked ? &rom.reads.reads[static_cast<size_t>(rom.reads.chosen)] : nullptr;
  rom.path = stem + rom_extension(kept_rom);
  if (!free_names({rom.path, stem + ".sav", stem + ".txt"}, request.force, context)) {
    return EXIT_USAGE;
  }
  out.parts.push_back(rom);

  if (out.ram > 0) {
    // The save is the user's own data: it is read however the ROM went, and
    // always twice at least.
    int passes = request.passes < 2 ? 2 : request.passes;
    backup_part save = {"Save",
                        read_part(reader, TRANSFER_SAVE, passes, nullptr, context),
                        {},
                        false,
                        stem + ".sav",
                        {},
                        "",
                        "",
                        EXIT_DONE};
    if (save.reads.fate == PART_FAILED) {
      transfer_failed(context, save.reads.failure, nullptr, out.found.port);
      status = EXIT_FAILED;
    } else {
      save.check = check_kept(save.reads, save.path, nullptr, &save.checked);
      out.parts.push_back(save);
    }
  }
  close_reader(reader);

  for (backup_part &part : out.parts) {
    part.kept = keep_part(part.reads, part.path, part.checked ? &part.check : nullptr, context);
    if (!part.kept.files.empty()) part.check.name = part.kept.files.front();
    out.files.insert(out.files.end(), part.kept.files.begin(), part.kept.files.end());
    status = worse_status(status, part.kept.status);
  }
  for (backup_part &part : out.parts)
    judge_part(part);
  out.report = stem + ".txt";
  out.report_text = report_text(out);
  out.reported = write_report(out.report, out.report_text, context);
  if (out.reported) {
    out.files.push_back(out.report);
  } else {
    status = EXIT_FAILED;
  }
  for (const backup_part &part : out.parts)
    status = worse_status(status, part.status);
  if (out.parts.front().reads.fate == PART_DISAGREED && out.parts.size() > 1) {
    out.after = "the ROM's reads disagree, so the connection is poor: the save was read all the "
                "same, and its reads are checked on their own";
  }
  return status;
}

} // namespace

backup_outcome run_backup(const backup_request &request, job_context &context) {
  backup_outcome out = {};
  out.found.port = opened_port{-1, 0, ""};
  out.status = back_up(request, out, context);
  out.said = context.said;
  return out;
}
