// SPDX-License-Identifier: MIT
// The backup: the whole cartridge in one job.
#include "backup_job.h"

#include "file_name.h"
#include "host.h"
#include "transfer.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

namespace {

// Returns the ROM's extension: ".gbc" for a cartridge only the colour
// console runs (flag 0xC0), else ".gb".
const char *rom_extension(const bytes_read *rom) {
  bool colour_only =
      rom != nullptr && rom->size() > HEADER_COLOUR_FLAG && (*rom)[HEADER_COLOUR_FLAG] == 0xC0;
  return colour_only ? ".gbc" : ".gb";
}

// Returns the ROM's extension as the header reply tells it before any read:
// the colour flag is the 16th byte of a title line that holds one.
const char *reply_extension(const header_info &header) {
  const std::string &title = header.title_line;
  bool colour_only = title.size() == TITLE_MAX && static_cast<unsigned char>(title.back()) == 0xC0;
  return colour_only ? ".gbc" : ".gb";
}

// The names of a backup's files.
struct backup_names {
  std::string rom;  // the ROM's file
  std::string stem; // the save's and the report's, without their extensions
};

// Returns the names of the backup's files in folder. A ROM that matched a
// DAT's entry takes the entry's rom name, the file name the DAT gives, and
// the save and report its stem. Else the ROM is named after the entry's
// game, or the title by the menu's rule, or for a blank title "Untitled"
// and the ROM's CRC32, with the extension of the colour flag of kept (the
// ROM read), or before a read of the header reply's. Both are "" when the
// folder's name leaves no room for them.
backup_names names_of(const std::string &folder, const header_info &header,
                      const verify_result *rom, const bytes_read *kept) {
  bool matched = rom != nullptr && rom->looked_up && rom->db_outcome == DAT_FOUND;
  char name[PATH_SIZE];
  std::string stem, file;
  if (matched && !rom->rom_name.empty()) {
    name_from_text(rom->rom_name.c_str(), "", name, sizeof name);
    file = name;
    size_t dot = file.find_last_of('.');
    stem = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
  } else {
    if (matched && !rom->game.empty())
      name_from_text(rom->game.c_str(), "", name, sizeof name);
    else if (header.title[0] != '\0')
      name_from_title(header.title, "", name, sizeof name);
    else if (rom != nullptr)
      snprintf(name, sizeof name, "Untitled %08" PRIX32, rom->crc32);
    else
      snprintf(name, sizeof name, "Untitled");
    stem = name;
    file = stem + (kept != nullptr ? rom_extension(kept) : reply_extension(header));
  }
  if (folder.empty()) return backup_names{file, stem};
  char path[PATH_SIZE];
  if (host_join(folder.c_str(), file.c_str(), path, sizeof path) != 0) return backup_names{};
  std::string rom_path = path;
  if (host_join(folder.c_str(), stem.c_str(), path, sizeof path) != 0) return backup_names{};
  return backup_names{rom_path, path};
}

// Returns true when names has room in its folder; else says so.
bool names_fit(const backup_names &names, const std::string &folder, job_context &context) {
  if (!names.rom.empty()) return true;
  job_say(context, folder + ": the folder's name is too long for the backup's file names");
  return false;
}

// Returns true when none of paths is taken, or force lets them be
// replaced; else says which one is taken and returns false. A folder,
// FIFO or device by one of the names is never replaced.
bool free_names(const std::vector<std::string> &paths, bool force, job_context &context) {
  for (const std::string &path : paths) {
    if (host_is_irregular(path.c_str())) {
      job_say(context, "cannot create " + path + ": not a regular file");
      return false;
    }
    if (!force && host_exists(path.c_str())) {
      job_say(context,
              path + " exists" + job_remedy_words(context, job_remedy{REMEDY_REPLACE, path}));
      return false;
    }
  }
  return true;
}

void collect_name(void *names, const char *name, int kind) {
  if (kind == HOST_FILE) static_cast<std::set<std::string> *>(names)->insert(name);
}

// Returns true unless the folder holds a dump named by the DATs' game of an
// entry of this cartridge's ROM size that has this cartridge's header: an
// earlier backup of it, which the backup would stop at only once its first
// read named the game. Says which one it is when it returns false.
bool free_dat_names(const std::string &folder, const header_info &header, const dat_index *dats,
                    job_context &context) {
  long long size = header_dump_bytes(header, TRANSFER_ROM);
  std::set<std::string> present;
  if (dats == nullptr || size <= 0 ||
      host_each_entry(folder.empty() ? "." : folder.c_str(), collect_name, &present) != 0)
    return true;
  std::set<std::string> looked_at;
  for (const dat_entry &entry : dats->entries) {
    if (entry.size != static_cast<uint64_t>(size)) continue;
    // A backup names a dump by the entry's rom name, or its game's and the
    // colour flag's extension where the entry has none.
    char game[DAT_NAME_SIZE], rom_name[DAT_NAME_SIZE], name[PATH_SIZE];
    dat_entry_game(*dats, entry, game, sizeof game);
    dat_entry_name(*dats, entry, rom_name, sizeof rom_name);
    std::vector<std::string> files;
    if (rom_name[0] != '\0') {
      name_from_text(rom_name, "", name, sizeof name);
      files.push_back(name);
    } else {
      name_from_text(game, "", name, sizeof name);
      files.push_back(name + std::string(".gb"));
      files.push_back(name + std::string(".gbc"));
    }
    for (const std::string &file : files) {
      if (!looked_at.insert(file).second || present.count(file) == 0) continue;
      char path[PATH_SIZE];
      if (!folder.empty() && host_join(folder.c_str(), file.c_str(), path, sizeof path) != 0)
        continue;
      std::string at = folder.empty() ? file : std::string(path);
      verify_result r = verify_path(at.c_str(), VERIFY_AS_ROM, nullptr);
      if (r.kind == VERIFY_ROM && strcmp(r.title, header.title) == 0 && r.type == header.type &&
          r.rom_code == header.rom_code && r.ram_code == header.ram_code) {
        job_say(context, at + " exists, a dump with this cartridge's header" +
                             job_remedy_words(context, job_remedy{REMEDY_REPLACE, at}));
        return false;
      }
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

// Returns the reasons of a check, joined by "; ".
std::string reasons_of(const verify_result &check) {
  std::string why;
  for (const std::string &reason : check.reasons)
    why += (why.empty() ? "" : "; ") + reason;
  return why;
}

// Returns what the report says of a part's outcome when no read was kept.
std::string no_read_kept(const backup_part &part) {
  if (part.reads.fate == PART_DISAGREED) return "no two of its reads agree";
  return part.reads.failure_said;
}

// Adds what became of the file at a part's name to the report's text.
void report_earlier(std::string &out, const backup_part &part) {
  const earlier_file &e = part.kept.earlier;
  const char *what = part.what;
  bool rom = part.reads.kind == TRANSFER_ROM;
  std::string verdict = rom ? " (" + dump_words(e.verdict, e.matched) + ")" : "";
  switch (e.outcome) {
  case EARLIER_SAME:
    job_append(out, "%s replaced: %s (the same bytes)\n", what, e.file.c_str());
    break;
  case EARLIER_KEPT:
    job_append(out, "%s earlier: %s%s stays as it was\n", what, e.file.c_str(), verdict.c_str());
    break;
  case EARLIER_MOVED:
    job_append(out, "%s earlier: %s%s differed: kept as %s\n", what, e.file.c_str(),
               verdict.c_str(), e.moved_to.c_str());
    break;
  default:
    break;
  }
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
    const verify_result &c = part.check;
    job_append(out, "%s size: %" PRIu64 " bytes\n%s CRC32: %08" PRIx32 "\n", what, c.size, what,
               c.crc32);
    job_append(out, "%s MD5: %s\n%s SHA-1: %s\n%s SHA-256: %s\n", what, c.md5, what, c.sha1, what,
               c.sha256);
  }
  job_append(out, "%s reads: %zu made; %s\n", what, r.reads.size(),
             !part.reads_words.empty() ? part.reads_words.c_str()
             : r.reads.empty()         ? "none"
                                       : "one asked for");
  if (r.fate == PART_FAILED || r.fate == PART_NOT_READ)
    job_append(out, "%s failure: %s\n", what, r.failure_said.c_str());
  if (!part.kept.failure.empty())
    job_append(out, "%s failure: %s\n", what, part.kept.failure.c_str());
  double seconds = static_cast<double>(r.elapsed_ms) / 1000;
  job_append(out, "%s time: %.1f s\n", what, seconds);
  if (r.elapsed_ms > 0) {
    job_append(out, "%s rate: %.1f KiB/s\n", what,
               static_cast<double>(bytes_moved(r)) / 1024 / seconds);
  }
  report_earlier(out, part);
  if (part.reads.kind == TRANSFER_ROM) {
    const char *verdict = part.checked ? verdict_word(part.check.verdict) : nullptr;
    std::string why = part.checked ? reasons_of(part.check) : no_read_kept(part);
    job_append(out, "ROM verdict: %s%s%s\n", verdict != nullptr ? verdict : "none",
               why.empty() ? "" : ": ", why.c_str());
    if (part.checked && part.check.looked_up && part.check.db_outcome == DAT_FOUND) {
      job_append(out, "ROM DAT: %s (%s)\nROM DAT entry: %s\n", part.check.dat_name.c_str(),
                 part.check.dat_version.c_str(), part.check.game.c_str());
    }
  } else if (!part.problem.empty() && part.reads.fate == PART_AGREED) {
    job_append(out, "Save note: %s\n", part.problem.c_str());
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
  if (out.ram == 0) job_append(text, "Save file: none: this cartridge has no save RAM\n");
  std::string files;
  for (const std::string &file : out.files)
    files += (files.empty() ? "" : ", ") + file;
  job_append(text, "Files written: %s, %s\n", files.c_str(), out.report.c_str());
  return text;
}

// Writes text into path whole. Returns true, or false after saying why not
// and, when a report is there already, that it is an earlier one's.
bool write_report(const std::string &path, const std::string &text, job_context &context) {
  transfer_outcome written = write_whole_file(
      path.c_str(), reinterpret_cast<const unsigned char *>(text.data()), text.size());
  if (written.result == TRANSFER_DONE) return true;
  file_failed(context, written, path.c_str());
  if (host_exists(path.c_str()) && !host_is_irregular(path.c_str()))
    job_say(context, path + " is an earlier backup's report, not this one's");
  return false;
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
void judge_part(backup_part &part, const std::string &port) {
  part_verdict verdict = judge_kept(part.reads, part.kept, part.check, port);
  part.reads_words = verdict.reads;
  part.problem = verdict.problem;
  part.status = verdict.status;
}

// Returns a part of the backup, named what, from its reads.
backup_part part_of(const char *what, const part_reads &reads) {
  return backup_part{what, reads, {}, false, "", {}, "", "", EXIT_DONE};
}

// Reads the ROM into out and decides the names of the files, from the
// names of the title (title) before the read into stem. Returns EXIT_DONE,
// or EXIT_USAGE when the DAT's names are taken (said).
int read_rom(job_reader &reader, const backup_request &request, const dat_index *dats,
             const backup_names &title, std::string &stem, backup_outcome &out,
             job_context &context) {
  const header_info &header = reader.header;
  backup_part rom = part_of("ROM", read_part(reader, TRANSFER_ROM, request.passes, dats, context));
  rom.check = check_kept(rom.reads, title.rom, dats, &rom.checked);
  const bytes_read *kept_rom =
      rom.checked ? &rom.reads.reads[static_cast<size_t>(rom.reads.chosen)] : nullptr;
  backup_names names =
      names_of(request.folder, header, rom.checked ? &rom.check : nullptr, kept_rom);
  if (!names_fit(names, request.folder, context)) return EXIT_USAGE;
  stem = names.stem;
  rom.path = names.rom;
  // A blank title's names are known only now, and checked only now.
  bool checked_before = header.title[0] != '\0' && rom.path == title.rom;
  if (!checked_before &&
      !free_names({rom.path, stem + ".sav", stem + ".txt"}, request.force, context)) {
    return EXIT_USAGE;
  }
  if (header.title[0] != '\0' && stem != title.stem) {
    // An earlier backup under the title's names is no file of this one.
    std::string left;
    for (const std::string &name : {title.rom, title.stem + ".sav", title.stem + ".txt"}) {
      if (host_exists(name.c_str())) left += (left.empty() ? "" : ", ") + name;
    }
    if (!left.empty()) {
      out.after.push_back("the files are named after the DAT's game; those named after the "
                          "title stay as they were: " +
                          left);
    }
  }
  out.parts.push_back(rom);
  return EXIT_DONE;
}

// Reads the save into out, whatever became of the ROM, while the line can
// still be used.
void read_save(job_reader &reader, const backup_request &request, const std::string &stem,
               backup_outcome &out, job_context &context) {
  const part_reads &rom = out.parts.front().reads;
  backup_part save = part_of("Save", part_reads{});
  if (!rom.line_usable) {
    std::string why = rom.failure.result == TRANSFER_CANCELLED
                          ? "not read: stopped as asked"
                          : "not read: the line to the reader failed in the ROM's reads";
    save.reads = part_not_read(TRANSFER_SAVE, out.ram, rom.failure, why);
  } else {
    // The save is the user's own data: always twice at least.
    int passes = request.passes < 2 ? 2 : request.passes;
    save.reads = read_part(reader, TRANSFER_SAVE, passes, nullptr, context);
  }
  save.path = stem + ".sav";
  save.check = check_kept(save.reads, save.path, nullptr, &save.checked);
  out.parts.push_back(save);
}

// Returns the reads the backup of a cartridge of header may need, with
// ram bytes of save: a ROM twice, or once when a DAT has an entry of its
// size that the first read may match; the save twice at least.
backup_plan plan_of(const header_info &header, long long ram, int passes, const dat_index *dats) {
  long long rom = header_dump_bytes(header, TRANSFER_ROM);
  bool may_match = false;
  for (size_t i = 0; dats != nullptr && i < dats->entries.size() && !may_match; ++i)
    may_match = static_cast<long long>(dats->entries[i].size) == rom;
  int most = passes < 2 ? 2 : passes;
  return backup_plan{rom, may_match ? 1 : 2, most, ram, ram > 0 ? 2 : 0, ram > 0 ? most : 0};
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
  if (check_folder_writable(request.folder, context) != EXIT_DONE) return EXIT_USAGE;
  job_reader reader;
  int status = open_reader(reader, request.reader, context);
  if (status != EXIT_DONE) return status;
  out.found = found_of(reader);
  out.started = time(nullptr);
  const header_info &header = reader.header;
  out.ram = header_dump_bytes(header, TRANSFER_SAVE);
  // The type says whether there is save RAM; a RAM-size code that says
  // otherwise would read the bus's noise as a save.
  if (out.ram > 0 && cartridge_type_without_ram(header.type)) {
    job_say(context, job_text("the cartridge type %s has no save RAM, though its RAM-size code "
                              "says %s: no save is read",
                              cartridge_type_name(header.type),
                              ram_size_name(header.ram_code, header.type)) +
                         job_remedy_words(context, job_remedy{REMEDY_DUMP_SAVE, ""}));
    out.ram = 0;
  }

  // Every name that can be known is checked before anything is read (a
  // blank title's only once the ROM has given its CRC32); the DAT's once
  // more when the ROM has said which game it is.
  backup_names title = names_of(request.folder, header, nullptr, nullptr);
  if (!names_fit(title, request.folder, context)) return EXIT_USAGE;
  if (header.title[0] != '\0' &&
      !free_names({title.rom, title.stem + ".sav", title.stem + ".txt"}, request.force, context))
    return EXIT_USAGE;
  if (!request.force && !free_dat_names(request.folder, header, dats, context)) return EXIT_USAGE;
  std::string stem = title.stem;
  context.events.backup_planned(plan_of(header, out.ram, request.passes, dats));
  if (read_rom(reader, request, dats, title, stem, out, context) != EXIT_DONE) return EXIT_USAGE;
  if (out.ram > 0) read_save(reader, request, stem, out, context);
  close_reader(reader);

  for (backup_part &part : out.parts) {
    const dat_index *used = part.reads.kind == TRANSFER_ROM ? dats : nullptr;
    part.kept =
        keep_part(part.reads, part.path, part.checked ? &part.check : nullptr, used, context);
    part.check.name = part.kept.files.empty() ? "" : part.kept.files.front();
    out.files.insert(out.files.end(), part.kept.files.begin(), part.kept.files.end());
    status = worse_status(status, part.kept.status);
  }
  for (backup_part &part : out.parts)
    judge_part(part, out.found.port.name);
  out.report = stem + ".txt";
  // A report of nothing kept would be the only file: what failed is said already.
  if (!out.files.empty()) {
    out.report_text = report_text(out);
    out.reported = write_report(out.report, out.report_text, context);
    if (out.reported) {
      out.files.push_back(out.report);
    } else {
      status = worse_status(status, EXIT_FAILED);
    }
  }
  for (const backup_part &part : out.parts)
    status = worse_status(status, part.status);
  if (out.parts.front().reads.fate == PART_DISAGREED && out.parts.size() > 1 &&
      out.parts[1].reads.fate != PART_NOT_READ) {
    out.after.push_back("the ROM's reads disagree, so the connection is poor: the save was read "
                        "all the same, and its reads are checked on their own");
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
