// SPDX-License-Identifier: MIT
// The verify job: files and folders checked in one pass against the DATs
// read once, a result for each, the counts, and the renames to the DAT's
// names.
#include "verify_job.h"

#include "cartridge_header.h"
#include "check_pool.h"
#include "folders.h"
#include "host.h"
#include "picture.h"
#include "transfer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_map>

namespace {

enum { FOLDER_DEPTH = 64 };

// Returns true for the files a folder's walk checks: dumps and saves.
bool is_checked_in_folders(const std::string &name) {
  return name_ends_in(name, ".gb") || name_ends_in(name, ".gbc") || name_ends_in(name, ".sav");
}

// A file to check: its path, or the reason a folder could not be walked.
struct to_check {
  std::string path;
  std::string folder_error; // not "" for a folder that could not be read
};

struct entry {
  std::string name;
  int kind;
};

void collect_entry(void *context, const char *name, int kind) {
  static_cast<std::vector<entry> *>(context)->push_back(entry{name, kind});
}

// Adds the dumps and saves of folder and its subfolders, in name order.
void walk(const std::string &folder, int depth, std::vector<to_check> *files) {
  std::vector<entry> entries;
  if (host_each_entry(folder.c_str(), collect_entry, &entries) != 0) {
    files->push_back(to_check{folder, strerror(errno)});
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const entry &a, const entry &b) { return a.name < b.name; });
  for (const entry &e : entries) {
    char path[PATH_SIZE];
    if (host_join(folder.c_str(), e.name.c_str(), path, sizeof path) != 0) continue;
    if (e.kind == HOST_FOLDER && depth < FOLDER_DEPTH)
      walk(path, depth + 1, files);
    else if (e.kind == HOST_FILE && is_checked_in_folders(e.name))
      files->push_back(to_check{path, ""});
  }
}

// Returns the stem of a file name: up to its last dot, or all of it.
std::string stem_of(const std::string &name) {
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Returns the save that follows the dump at path when it is renamed: the
// file of its stem and .sav in its folder.
std::string save_of(const std::string &path) {
  std::string folder = path.substr(0, host_folder_length(path.c_str()));
  return folder + stem_of(path.substr(folder.size())) + ".sav";
}

// Returns true when the file at path is a backup's report: its first
// line is the one the backup job writes first.
bool is_report(const std::string &path) {
  static const char head[] = "Program: tollenbrix ";
  FILE *file = host_open_regular(path.c_str());
  if (file == nullptr) return false;
  char first[sizeof head - 1];
  bool report =
      fread(first, 1, sizeof first, file) == sizeof first && memcmp(first, head, sizeof first) == 0;
  fclose(file);
  return report;
}

// Where each file named as a save stands in the list of files, by its
// path: a save that moves is found there, not by a walk of the whole list
// for each move.
typedef std::unordered_map<std::string, std::vector<size_t>> save_places;

save_places places_of_saves(const std::vector<to_check> &files) {
  save_places saves;
  for (size_t i = 0; i < files.size(); ++i) {
    if (name_ends_in(files[i].path, ".sav")) saves[files[i].path].push_back(i);
  }
  return saves;
}

// Gives the files from next on whose path is from, a save that moved, the
// path to, in the list and in saves.
void follow_save(std::vector<to_check> &files, save_places &saves, const std::string &from,
                 const std::string &to, size_t next) {
  auto found = saves.find(from);
  if (found == saves.end()) return;
  std::vector<size_t> places = std::move(found->second);
  saves.erase(found);
  for (size_t i : places) {
    if (i < next) continue;
    files[i].path = to;
    saves[to].push_back(i);
  }
}

// Renames a good dump to its DAT's name and its save and its backup's
// report with it, never over a file: every name is checked before any file
// moves, and one that cannot follow puts those moved before it back.
// Records what was (or would be) done in the result, and moves the save's
// place in the list of files still to check (saves: where each save's path
// stands in it). The report's text stays as the backup wrote it. Returns
// false when a rename failed.
bool rename_dump(verify_result &r, bool dry_run, std::vector<to_check> &files, save_places &saves,
                 size_t next) {
  if (r.kind != VERIFY_ROM || !r.db_good || r.rom_name.empty()) return true;
  std::string folder = r.name.substr(0, host_folder_length(r.name.c_str()));
  std::string base = r.name.substr(folder.size());
  if (base == r.rom_name) return true;
  verify_rename rom = {r.name, folder + r.rom_name, !dry_run, ""};
  std::string save_from = save_of(r.name);
  verify_rename save = {save_from, folder + stem_of(r.rom_name) + ".sav", !dry_run, ""};
  verify_rename report = {folder + stem_of(base) + ".txt", folder + stem_of(r.rom_name) + ".txt",
                          !dry_run, ""};
  // A rename that only changes the extension leaves the save and the
  // report their names, which are the new name's already.
  bool follows = !name_ends_in(r.rom_name, ".sav") && save.from != save.to;
  bool has_save = follows && host_exists(save_from.c_str());
  bool has_report = follows && is_report(report.from);
  if (!plain_file_name(r.rom_name))
    rom.error = "the DAT's name is not a file name";
  else if (host_exists(rom.to.c_str()))
    rom.error = "a file by that name exists";
  else if (has_save && host_exists(save.to.c_str()))
    rom.error = "a file by its save's name (" + save.to + ") exists";
  else if (has_report && host_exists(report.to.c_str()))
    rom.error = "a file by its report's name (" + report.to + ") exists";
  if (rom.error.empty() && !dry_run) {
    if (host_rename_new(rom.from.c_str(), rom.to.c_str()) != 0) {
      rom.error = errno == EEXIST ? "a file by that name exists" : strerror(errno);
    } else if (has_save && host_rename_new(save.from.c_str(), save.to.c_str()) != 0) {
      save.error = errno == EEXIST ? "a file by that name exists" : strerror(errno);
      // The pair stays together: the dump goes back to its name where it can.
      if (host_rename_new(rom.to.c_str(), rom.from.c_str()) == 0)
        rom.error = "its save could not follow";
    } else if (has_report && host_rename_new(report.from.c_str(), report.to.c_str()) != 0) {
      report.error = errno == EEXIST ? "a file by that name exists" : strerror(errno);
      if ((!has_save || host_rename_new(save.to.c_str(), save.from.c_str()) == 0) &&
          host_rename_new(rom.to.c_str(), rom.from.c_str()) == 0)
        rom.error = "its report could not follow";
    }
  }
  if (!rom.error.empty()) rom.done = false;
  if (!save.error.empty()) save.done = false;
  if (!report.error.empty()) report.done = false;
  r.renames.push_back(rom);
  bool save_tried = has_save && (rom.error.empty() || !save.error.empty());
  if (save_tried) r.renames.push_back(save);
  if (has_report && (rom.error.empty() || !report.error.empty())) r.renames.push_back(report);
  if (save_tried && save.done) follow_save(files, saves, save.from, save.to, next);
  return rom.error.empty() && save.error.empty() && report.error.empty();
}

// Returns the name of the file at path in its folder, its ASCII letters in
// lower case: two paths to one file (another separator, another case where
// the system ignores it, a folder by another way) end in the same key.
std::string name_key(const std::string &path) {
  std::string key = path.substr(host_folder_length(path.c_str()));
  for (char &c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// Returns, for each file, whether a pool may check it ahead of its turn:
// not a folder that could not be read, nor, when the renames move files,
// one that a rename before it may move or put in place: a name given
// before (by any path), a dump's save, a path that holds no file yet.
// Those are checked in their turn, after the renames before them, and no
// thread holds them open while they move (Windows would refuse the move).
std::vector<bool> checked_ahead(const std::vector<to_check> &files, bool renaming) {
  std::vector<bool> ahead(files.size());
  std::set<std::string> moved; // the names a rename before may move
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string &path = files[i].path;
    ahead[i] = files[i].folder_error.empty();
    if (!renaming || !ahead[i]) continue;
    std::string key = name_key(path);
    ahead[i] = moved.count(key) == 0 && host_exists(path.c_str());
    moved.insert(key);
    if (!name_ends_in(path, ".sav")) moved.insert(name_key(save_of(path)));
  }
  return ahead;
}

// Counts verdict in t.
void count(verify_tally &t, int verdict) {
  ++t.files;
  switch (verdict) {
  case VERDICT_GOOD:
    ++t.good;
    break;
  case VERDICT_DOUBTFUL:
    ++t.doubtful;
    break;
  case VERDICT_BAD:
    ++t.bad;
    break;
  case VERDICT_UNREADABLE:
    ++t.unreadable;
    break;
  default:
    ++t.not_checked;
    break;
  }
}

// The boot logo is drawn this many times its size: 48 x 8 pixels are too
// few to see.
enum { LOGO_SCALE = 4 };

// Returns true when the logo may be drawn into request.logo: one file is
// given, and the name is free. Else says why not and returns false.
bool logo_wanted(const verify_request &request, job_context &context) {
  if (request.paths.size() != 1 || host_is_folder(request.paths[0].c_str())) {
    job_say(context, "--logo draws the boot logo of one dump: give one file");
    return false;
  }
  if (host_exists(request.logo.c_str())) {
    job_say(context, request.logo + " exists: name another file for --logo");
    return false;
  }
  return true;
}

// Draws the boot logo of the ROM r, the bytes its check read, into the PNG
// file path. Returns EXIT_DONE, or the status after saying why not.
int draw_logo(const verify_result &r, const std::string &path, job_context &context) {
  if (r.kind != VERIFY_ROM) {
    job_say(context, r.name + " has no boot logo to draw: it is not a ROM with a whole header");
    return EXIT_FAILED;
  }
  std::vector<unsigned char> png;
  std::string why;
  if (png_encode(picture_scaled(logo_picture(r.logo_bytes), LOGO_SCALE), &png, &why) != 0) {
    job_say(context, "cannot draw the boot logo: " + why);
    return EXIT_FAILED;
  }
  transfer_outcome written = write_whole_file(path.c_str(), png.data(), png.size());
  if (written.result != TRANSFER_DONE) {
    job_say(context, job_text("cannot write %s: %s", path.c_str(), strerror(written.error)));
    return written.result == TRANSFER_FILE_CREATE ? EXIT_USAGE : EXIT_FAILED;
  }
  return EXIT_DONE;
}

// The files to check, in order, with the first folder given that holds
// none ("" when each holds some); the paths after that one are not walked.
struct file_list {
  std::vector<to_check> files;
  bool folders; // a folder was given
  std::string empty;
};

file_list list_files(const std::vector<std::string> &paths) {
  file_list list = {{}, false, ""};
  for (const std::string &path : paths) {
    if (!host_is_folder(path.c_str())) {
      list.files.push_back(to_check{path, ""});
      continue;
    }
    size_t before = list.files.size();
    walk(path, 0, &list.files);
    list.folders = true;
    if (list.files.size() == before) {
      list.empty = path;
      break;
    }
  }
  return list;
}

// Returns a pool started on the files, to read them while the DATs are read.
std::unique_ptr<check_pool> start_pool(const std::vector<to_check> &files,
                                       const verify_request &request) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const to_check &f : files)
    paths.push_back(f.path);
  size_t threads = std::min(pool_size(request.threads), size_t{VERIFY_MAX_THREADS});
  return std::make_unique<check_pool>(
      std::move(paths), checked_ahead(files, request.rename && !request.dry_run), threads);
}

verify_outcome stopped(verify_outcome &out, job_context &context) {
  out.status = EXIT_USAGE;
  out.said = context.said;
  return out;
}

} // namespace

verify_outcome run_verify(const verify_request &request, job_context &context) {
  verify_outcome out = {EXIT_DONE, {}, request.paths.size() > 1, {}, {}, {}, ""};
  if (!request.logo.empty() && !logo_wanted(request, context)) return stopped(out, context);
  file_list list = list_files(request.paths);
  std::vector<to_check> &files = list.files;
  out.collection = out.collection || list.folders;
  std::unique_ptr<check_pool> pool;
  if (list.empty.empty()) pool = start_pool(files, request);
  dat_index dats;
  if (load_dats(request.dats, &dats, context) != EXIT_DONE) return stopped(out, context);
  // Nothing checked is no good result: a script must not take it for one.
  if (!list.empty.empty()) {
    job_say(context, job_text("no dumps to check in %s: it holds no .gb, .gbc or .sav file",
                              list.empty.c_str()));
    return stopped(out, context);
  }
  const dat_index *index = dats.dats.empty() ? nullptr : &dats;
  for (const dat_source &d : dats.dats)
    out.dats.push_back(kept_dat{d.file, "", "", d.header, d.entries});

  // A dry run moves nothing.
  save_places saves = request.rename && !request.dry_run ? places_of_saves(files) : save_places();
  context.events.verify_began(out.dats);
  verify_result first = {};
  for (size_t i = 0; i < files.size(); ++i) {
    if (context.cancel.load()) {
      job_say(context, job_text("stopped as asked, after %zu of %zu files", i, files.size()));
      out.status = worse_status(out.status, EXIT_FAILED);
      break;
    }
    context.events.checking(i, files.size());
    verify_result r = files[i].folder_error.empty()
                          ? verify_look_up(pool->take(i, files[i].path), index)
                          : verify_unreadable(files[i].path.c_str(), files[i].folder_error.c_str());
    int status = verify_status(r);
    if (request.rename && !rename_dump(r, request.dry_run, files, saves, i + 1))
      status = EXIT_USAGE;
    out.status = worse_status(out.status, status);
    count(out.tally, r.verdict);
    if (r.kind == VERIFY_UNREADABLE) job_say(context, unreadable_line(r));
    context.events.file_checked(r, i + 1, files.size());
    if (i == 0 && !request.logo.empty()) first = r;
    if (request.keep_files) out.files.push_back(std::move(r));
  }
  if (!request.logo.empty() && out.tally.files > 0 && first.kind != VERIFY_UNREADABLE) {
    int drawn = draw_logo(first, request.logo, context);
    if (drawn == EXIT_DONE) out.logo = request.logo;
    out.status = worse_status(out.status, drawn);
  }
  out.said = context.said;
  return out;
}

std::string unreadable_line(const verify_result &r) {
  return job_text("cannot read %s: %s", r.name.c_str(), r.error.c_str());
}

std::string tally_line(const verify_tally &t) {
  std::string line =
      job_text("%zu file%s: %zu good, %zu doubtful, %zu bad, %zu unreadable", t.files,
               t.files == 1 ? "" : "s", t.good, t.doubtful, t.bad, t.unreadable);
  if (t.not_checked > 0) job_append(line, ", %zu not checked as ROMs", t.not_checked);
  return line;
}
