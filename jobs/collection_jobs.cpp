// SPDX-License-Identifier: MIT
// The collection: the jobs recorded into the catalogue, and read from it.
#include "collection_jobs.h"

#include "file_name.h"
#include "host.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace {

// Writes the catalogue's path into out. Returns true, or false with why.
bool catalogue_place(std::string *out, std::string *why) {
  char data[PATH_SIZE], path[PATH_SIZE];
  if (host_data_folder(data, sizeof data) != 0 ||
      host_join(data, CATALOGUE_FILE, path, sizeof path) != 0) {
    *why = job_text("cannot find the data folder: %s (TOLLENBRIX_DATA names one)", strerror(errno));
    return false;
  }
  *out = path;
  return true;
}

// Returns path as a full path, or as it is when it cannot be made one.
std::string full(const std::string &path) {
  if (path.empty()) return path;
  char out[PATH_SIZE];
  return host_full_path(path.c_str(), out, sizeof out) == 0 ? std::string(out) : path;
}

// Returns the folder of path, as a full path.
std::string folder_of(const std::string &path) {
  std::string f = full(path);
  size_t length = host_folder_length(f.c_str());
  return length > 1 ? f.substr(0, length - 1) : f.substr(0, length);
}

// Returns the stem of a file name without its folder: up to its last dot.
std::string stem_of(const std::string &path) {
  std::string name = path.substr(host_folder_length(path.c_str()));
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Returns the stem of a save's name without the date and time that a save
// kept aside carries ("NAME.20270103-114000", "NAME.20270103-114000-2").
std::string save_owner(const std::string &path) {
  std::string stem = stem_of(path);
  size_t dot = stem.find_last_of('.');
  if (dot == std::string::npos) return stem;
  std::string tag = stem.substr(dot + 1);
  bool stamp = tag.size() >= 15 && tag[8] == '-';
  for (size_t i = 0; stamp && i < tag.size(); ++i)
    stamp = i == 8 || (i == 15 && tag[i] == '-') || (tag[i] >= '0' && tag[i] <= '9');
  return stamp ? stem.substr(0, dot) : stem;
}

// Returns the catalogue's words of a check's verdict ("" for none).
std::string verdict_of(const verify_result &check) {
  const char *word = verdict_word(check.verdict);
  return word != nullptr ? word : "";
}

// Returns the cartridge that a header and a ROM's check (or nullptr) name.
catalogue_cartridge cartridge_of(const header_info *header, const verify_result *rom) {
  catalogue_cartridge c{"", -1, 0, "", "", "", -1, -1, -1, -1, -1, "", ""};
  if (header != nullptr) {
    c.title = header->title;
    c.type = header->type;
    c.rom_code = header->rom_code;
    c.ram_code = header->ram_code;
  }
  if (rom == nullptr || rom->kind != VERIFY_ROM) return c;
  if (header == nullptr) {
    c.title = rom->title;
    c.type = rom->type;
    c.rom_code = rom->rom_code;
    c.ram_code = rom->ram_code;
  }
  c.sha1 = rom->sha1;
  c.size = static_cast<long long>(rom->size);
  c.crc32 = rom->crc32;
  c.md5 = rom->md5;
  c.sha256 = rom->sha256;
  c.header_checksum = rom->header_stored;
  c.global_checksum = rom->global_stored;
  if (rom->looked_up && rom->db_outcome == DAT_FOUND) {
    c.game = rom->game;
    c.dat = rom->dat_name;
  }
  return c;
}

// Returns an event of kind from front_end, at now, into folder.
catalogue_event event_of(const char *kind, const char *front_end, time_t at,
                         const std::string &folder, int status) {
  catalogue_event e;
  e.kind = kind;
  e.front_end = front_end;
  e.at = at;
  e.folder = folder;
  e.status = status;
  e.save = catalogue_save{"", 0, ""};
  e.written = catalogue_save{"", 0, ""};
  return e;
}

// Adds what a part kept to e: its files, the earlier save it moved, and
// the save version it read.
void add_kept(catalogue_event &e, const part_reads &reads, const part_kept &kept,
              const verify_result *check, const char *what) {
  bool rom = reads.kind == TRANSFER_ROM;
  e.parts.push_back(catalogue_part{what, check != nullptr && rom ? verdict_of(*check) : "",
                                   static_cast<int>(reads.reads.size()), check != nullptr});
  if (kept.earlier.outcome == EARLIER_MOVED)
    e.moved.push_back(catalogue_move{full(kept.earlier.file), full(kept.earlier.moved_to)});
  for (size_t i = 0; i < kept.files.size(); ++i) {
    bool main = i == 0 && check != nullptr;
    std::string role = main ? (kept.bad ? "bad" : rom ? "rom" : "save") : "read";
    e.files.push_back(catalogue_file{role, full(kept.files[i]),
                                     main ? static_cast<long long>(check->size) : -1,
                                     main ? check->sha1 : ""});
  }
  if (!rom && check != nullptr && !kept.files.empty())
    e.save =
        catalogue_save{check->sha1, static_cast<long long>(check->size), full(kept.files.front())};
}

// Returns the check of the file at path as a save: its size and digests.
verify_result save_check(const std::string &path) {
  return verify_path(path.c_str(), VERIFY_AS_SAVE, nullptr);
}

// Returns the catalogue_save of the file at path, none when it cannot be read.
catalogue_save save_at(const std::string &path) {
  verify_result r = save_check(path);
  if (r.kind == VERIFY_UNREADABLE) return catalogue_save{"", 0, ""};
  return catalogue_save{r.sha1, static_cast<long long>(r.size), full(path)};
}

// Writes the bytes of the hex digits of text into out, size bytes.
// Returns false when text is not as many digits.
bool bytes_of_hex(const std::string &text, unsigned char *out, size_t size) {
  if (text.size() != 2 * size) return false;
  for (size_t i = 0; i < size; ++i) {
    unsigned value = 0;
    if (sscanf(text.c_str() + 2 * i, "%2x", &value) != 1) return false;
    out[i] = static_cast<unsigned char>(value);
  }
  return true;
}

// The verbs' import of verified files into an open catalogue.
struct import_counts {
  std::vector<std::string> recorded, known, unmatched;
};

int import_files(catalogue_db &db, const std::vector<verify_result> &files, time_t now,
                 import_counts *counts, std::string *why);

// Rebuilds the catalogue db from the folders listed beside it at path,
// with the DATs kept. Returns how many folders were read.
size_t rebuild(catalogue_db &db, const std::string &path) {
  std::vector<std::string> folders;
  catalogue_read_folders(path, &folders);
  job_events quiet;
  std::atomic<bool> never(false);
  size_t read = 0;
  for (const std::string &folder : folders) {
    if (!host_is_folder(folder.c_str())) continue;
    job_context context{quiet, never, {}};
    verify_outcome v = run_verify(verify_request{{folder}, {}, false, false, "", 0, true}, context);
    import_counts counts;
    std::string why;
    if (import_files(db, v.files, time(nullptr), &counts, &why) == CATALOGUE_OK) ++read;
  }
  return read;
}

// Returns the words between the first "(" and the last ")" of text, or text.
std::string inner(const std::string &text) {
  size_t open = text.find('('), close = text.rfind(')');
  return open != std::string::npos && close > open ? text.substr(open + 1, close - open - 1) : text;
}

// Keeps the damaged catalogue at path (closed) aside, said damaged in
// damage, and opens a new one into db, made again from its folders, which
// is said. Returns CATALOGUE_OK or the fault, with why.
int renew(const std::string &path, const std::string &damage, catalogue *db, std::string *why,
          job_context &context) {
  std::string kept;
  if (catalogue_set_aside(path, time(nullptr), &kept, why) != CATALOGUE_OK) {
    *why = damage + ", and " + *why;
    return CATALOGUE_DAMAGED;
  }
  int fault = catalogue_open(path, true, db, why);
  if (fault != CATALOGUE_OK) return fault;
  size_t folders = rebuild(**db, path);
  job_say(context, job_text("the collection's catalogue %s was damaged (%s): kept as %s, and made "
                            "again from the %zu folder%s it knew",
                            path.c_str(), inner(damage).c_str(), kept.c_str(), folders,
                            folders == 1 ? "" : "s"));
  return CATALOGUE_OK;
}

// Opens the catalogue at path to write into, made when missing; a damaged
// one is renewed. Returns CATALOGUE_OK or the fault, with why.
int open_to_write(const std::string &path, catalogue *db, std::string *why, job_context &context) {
  std::string folder = path.substr(0, host_folder_length(path.c_str()));
  if (!folder.empty() && host_make_folders(folder.c_str()) != 0) {
    *why = job_text("its folder cannot be made: %s", strerror(errno));
    return CATALOGUE_FAILED;
  }
  int fault = catalogue_open(path, true, db, why);
  return fault == CATALOGUE_DAMAGED ? renew(path, *why, db, why, context) : fault;
}

// Returns the line that says the catalogue at path was not updated.
std::string not_updated(const std::string &path, const std::string &why) {
  return "the collection's catalogue " + path + " was not updated: " + why;
}

// Records e into the catalogue; says why when it cannot.
void record(const catalogue_event &e, job_context &context) {
  std::string path, why;
  if (!catalogue_place(&path, &why)) {
    job_say(context, "the collection's catalogue was not updated: " + why);
    return;
  }
  catalogue db(nullptr, nullptr);
  int fault = open_to_write(path, &db, &why, context);
  if (fault == CATALOGUE_OK) fault = catalogue_record(*db, e, &why);
  // Damage deeper in the file shows only once its pages are read.
  if (fault == CATALOGUE_DAMAGED && db) {
    db.reset();
    fault = renew(path, why, &db, &why, context);
    if (fault == CATALOGUE_OK) fault = catalogue_record(*db, e, &why);
  }
  if (fault != CATALOGUE_OK) job_say(context, not_updated(path, why));
}

// Opens the catalogue to read it into db. Returns EXIT_DONE (db null when
// there is none yet), or EXIT_USAGE after saying why not.
int open_to_read(catalogue *db, std::string *path, job_context &context) {
  std::string why;
  if (!catalogue_place(path, &why)) {
    job_say(context, why);
    return EXIT_USAGE;
  }
  int fault = catalogue_open(*path, false, db, &why);
  if (fault == CATALOGUE_ABSENT) return EXIT_DONE;
  if (fault == CATALOGUE_DAMAGED) fault = open_to_write(*path, db, &why, context);
  if (fault == CATALOGUE_OK) return EXIT_DONE;
  job_say(context, "cannot read the collection's catalogue " + *path + ": " + why);
  return EXIT_USAGE;
}

int import_files(catalogue_db &db, const std::vector<verify_result> &files, time_t now,
                 import_counts *counts, std::string *why) {
  // Each file's full path, its folder's length in it, and its key: the
  // folder and the name a save and its ROM share.
  std::vector<std::string> paths, keys;
  std::vector<size_t> folders;
  std::map<std::string, std::vector<size_t>> saves;
  std::set<std::string> roms;
  for (size_t i = 0; i < files.size(); ++i) {
    const verify_result &r = files[i];
    paths.push_back(full(r.name));
    folders.push_back(host_folder_length(paths.back().c_str()));
    std::string folder = paths.back().substr(0, folders.back());
    keys.push_back(folder + stem_of(r.name));
    if (r.kind == VERIFY_ROM) roms.insert(keys.back());
    if (r.kind == VERIFY_SAVE || r.kind == VERIFY_OTHER)
      saves[folder + save_owner(r.name)].push_back(i);
  }
  for (const auto &s : saves) {
    if (roms.count(s.first) != 0) continue;
    for (size_t i : s.second)
      counts->unmatched.push_back(files[i].name);
  }
  std::vector<catalogue_event> events;
  std::vector<size_t> of;
  for (size_t i = 0; i < files.size(); ++i) {
    const verify_result &r = files[i];
    if (r.kind != VERIFY_ROM) continue;
    std::string folder = paths[i].substr(0, folders[i] > 1 ? folders[i] - 1 : folders[i]);
    catalogue_event e = event_of("import", "import", now, folder, verify_status(r));
    e.unless_known = true;
    e.verdict = verdict_of(r);
    e.cartridge = cartridge_of(nullptr, &r);
    e.parts.push_back(catalogue_part{"ROM", e.verdict, 1, true});
    e.files.push_back(catalogue_file{"rom", paths[i], static_cast<long long>(r.size), r.sha1});
    std::string report = keys[i] + ".txt";
    if (host_exists(report.c_str())) {
      e.report = report;
      e.files.push_back(catalogue_file{"report", report, -1, ""});
    }
    // Each save beside it is a version of its save: those kept aside
    // first, the one of its own name last, as the latest.
    std::vector<size_t> own = saves[keys[i]];
    std::stable_sort(own.begin(), own.end(), [&files](size_t a, size_t b) {
      return stem_of(files[a].name) != save_owner(files[a].name) &&
             stem_of(files[b].name) == save_owner(files[b].name);
    });
    for (size_t k : own) {
      catalogue_save version{files[k].sha1, static_cast<long long>(files[k].size), paths[k]};
      if (!e.save.sha1.empty()) e.earlier.push_back(e.save);
      e.save = version;
      e.files.push_back(catalogue_file{"save", version.path, version.size, version.sha1});
    }
    events.push_back(e);
    of.push_back(i);
  }
  std::vector<bool> recorded;
  int fault = catalogue_record_all(db, events, &recorded, why);
  if (fault != CATALOGUE_OK) return fault;
  for (size_t n = 0; n < of.size(); ++n)
    (recorded[n] ? counts->recorded : counts->known).push_back(files[of[n]].name);
  return CATALOGUE_OK;
}

} // namespace

void record_backup(const backup_outcome &out, const char *front_end, job_context &context) {
  if (out.files.empty()) return;
  // The folder as the files name it: the one given, or this one.
  catalogue_event e =
      event_of("backup", front_end, out.started, folder_of(out.files.front()), out.status);
  const verify_result *rom = nullptr;
  for (const backup_part &part : out.parts) {
    const verify_result *check = part.checked ? &part.check : nullptr;
    if (part.reads.kind == TRANSFER_ROM) rom = check;
    add_kept(e, part.reads, part.kept, check, part.what);
  }
  e.cartridge = cartridge_of(out.found.header_read ? &out.found.header : nullptr, rom);
  e.verdict = rom != nullptr ? verdict_of(*rom) : "";
  if (out.reported) {
    e.report = full(out.report);
    e.files.push_back(catalogue_file{"report", e.report, -1, ""});
  }
  record(e, context);
}

void record_dump(const dump_request &request, const dump_outcome &out, const char *front_end,
                 job_context &context) {
  if (!out.read || out.kept.files.empty()) return;
  catalogue_event e = event_of(request.rom ? "dump-rom" : "dump-save", front_end, time(nullptr),
                               folder_of(out.path), out.status);
  const verify_result *check = out.checked ? &out.check : nullptr;
  add_kept(e, out.part, out.kept, check, request.rom ? "ROM" : "Save");
  e.cartridge = cartridge_of(out.found.header_read ? &out.found.header : nullptr,
                             request.rom ? check : nullptr);
  e.verdict = request.rom && check != nullptr ? verdict_of(*check) : "";
  record(e, context);
}

void record_restore(const restore_outcome &out, const char *front_end, job_context &context) {
  // A restore that neither backed up nor wrote anything changed nothing.
  if (!out.began || !out.found.header_read || (out.backup.empty() && !out.began_write)) return;
  catalogue_event e =
      event_of("restore", front_end, time(nullptr), folder_of(out.file), out.status);
  e.cartridge = cartridge_of(&out.found.header, nullptr);
  if (!out.backup.empty()) {
    e.save = save_at(out.backup);
    e.files.push_back(catalogue_file{"backup", full(out.backup), e.save.size, e.save.sha1});
  }
  if (out.began_write) {
    e.written = save_at(out.file);
    e.files.push_back(catalogue_file{"written", full(out.file), e.written.size, e.written.sha1});
  }
  record(e, context);
}

void record_photos(const photos_outcome &out, const char *front_end, job_context &context) {
  if (!out.dumped || !out.dump.read || out.dump.kept.files.empty()) return;
  const dump_outcome &d = out.dump;
  catalogue_event e = event_of("photos", front_end, time(nullptr), folder_of(d.path), out.status);
  add_kept(e, d.part, d.kept, d.checked ? &d.check : nullptr, "Save");
  e.cartridge = cartridge_of(d.found.header_read ? &d.found.header : nullptr, nullptr);
  for (const std::string &file : out.files)
    e.files.push_back(catalogue_file{"picture", full(file), -1, ""});
  record(e, context);
}

void record_menu_dump(const menu_dump &dump, job_context &context) {
  verify_result check =
      verify_path(dump.file.c_str(), dump.rom ? VERIFY_AS_ROM : VERIFY_AS_SAVE, nullptr);
  // A save of no header read names no cartridge.
  if (check.kind == VERIFY_UNREADABLE || (!dump.rom && dump.header == nullptr)) return;
  catalogue_event e = event_of(dump.rom ? "dump-rom" : "dump-save", FRONT_END_MENU, time(nullptr),
                               folder_of(dump.file), verify_status(check));
  e.cartridge = cartridge_of(dump.header, dump.rom ? &check : nullptr);
  e.verdict = dump.rom ? verdict_of(check) : "";
  e.parts.push_back(catalogue_part{dump.rom ? "ROM" : "Save", e.verdict, 1, true});
  if (!dump.moved_to.empty())
    e.moved.push_back(catalogue_move{full(dump.file), full(dump.moved_to)});
  e.files.push_back(catalogue_file{dump.rom ? "rom" : "save", full(dump.file),
                                   static_cast<long long>(check.size), check.sha1});
  if (!dump.rom)
    e.save = catalogue_save{check.sha1, static_cast<long long>(check.size), full(dump.file)};
  record(e, context);
}

collection_list run_collection_list(job_context &context) {
  collection_list out{EXIT_DONE, {}, "", {}};
  catalogue db(nullptr, nullptr);
  out.status = open_to_read(&db, &out.catalogue, context);
  std::string why;
  if (out.status == EXIT_DONE && db && catalogue_list(*db, &out.rows, &why) != CATALOGUE_OK) {
    job_say(context, "cannot read the collection's catalogue " + out.catalogue + ": " + why);
    out.status = EXIT_USAGE;
  }
  out.said = context.said;
  return out;
}

collection_show run_collection_show(const std::string &key, job_context &context) {
  collection_show out{EXIT_DONE, {}, {}, false, {}, {}, {}};
  catalogue db(nullptr, nullptr);
  std::string path, why;
  out.status = open_to_read(&db, &path, context);
  if (out.status == EXIT_DONE && db) {
    if (catalogue_find(*db, key, &out.matches, &why) != CATALOGUE_OK ||
        (out.matches.size() == 1 &&
         catalogue_read_history(*db, out.matches.front().id, &out.history, &why) != CATALOGUE_OK)) {
      job_say(context, "cannot read the collection's catalogue " + path + ": " + why);
      out.status = EXIT_USAGE;
    }
  }
  if (out.status == EXIT_DONE && out.matches.empty()) {
    job_say(context,
            "no cartridge of the collection is " + key + " (tollenbrix collection lists them)");
    out.status = EXIT_USAGE;
  } else if (out.status == EXIT_DONE && out.matches.size() > 1) {
    job_say(context, job_text("%zu cartridges are %s: give the SHA-1 of the one to show",
                              out.matches.size(), key.c_str()));
    out.status = EXIT_USAGE;
  } else if (out.status == EXIT_DONE) {
    out.found = true;
    for (const catalogue_entry &e : out.history.events) {
      std::vector<bool> there;
      for (const catalogue_file &f : e.files)
        there.push_back(host_exists(f.path.c_str()));
      out.present.push_back(there);
    }
    for (const catalogue_version_row &v : out.history.versions)
      out.versions_present.push_back(host_exists(v.path.c_str()));
  }
  out.said = context.said;
  return out;
}

collection_missing run_collection_missing(const dat_choice &dats, job_context &context) {
  collection_missing out{EXIT_DONE, {}, {}, {}, {}};
  dat_index index;
  out.status = load_dats(dats, &index, context);
  catalogue db(nullptr, nullptr);
  std::string path, why;
  if (out.status == EXIT_DONE) out.status = open_to_read(&db, &path, context);
  std::vector<catalogue_cartridge> good;
  if (out.status == EXIT_DONE && db && catalogue_good_roms(*db, &good, &why) != CATALOGUE_OK) {
    job_say(context, "cannot read the collection's catalogue " + path + ": " + why);
    out.status = EXIT_USAGE;
  }
  if (out.status != EXIT_DONE) {
    out.said = context.said;
    return out;
  }
  if (index.dats.empty()) {
    job_say(context, "no DAT to compare with: give --dat, or keep one with tollenbrix dat add");
    out.status = EXIT_USAGE;
    out.said = context.said;
    return out;
  }
  for (const dat_source &d : index.dats)
    out.dats.push_back(kept_dat{d.file, d.file.substr(host_folder_length(d.file.c_str())),
                                dat_words(d.header, d.file), d.header, d.entries});
  std::set<std::string> had, games;
  for (const catalogue_cartridge &c : good) {
    dat_key k = {};
    k.size = static_cast<uint64_t>(c.size);
    k.crc32 = c.crc32;
    if (!bytes_of_hex(c.md5, k.md5, sizeof k.md5) || !bytes_of_hex(c.sha1, k.sha1, sizeof k.sha1) ||
        !bytes_of_hex(c.sha256, k.sha256, sizeof k.sha256))
      continue;
    dat_found found = dat_index_find(index, k);
    if (found.outcome != DAT_FOUND) continue;
    char game[DAT_NAME_SIZE];
    dat_entry_game(index, *found.entry, game, sizeof game);
    had.insert(game);
  }
  for (const dat_entry &entry : index.entries) {
    char game[DAT_NAME_SIZE];
    dat_entry_game(index, entry, game, sizeof game);
    games.insert(game);
  }
  for (const std::string &game : games)
    (had.count(game) != 0 ? out.have : out.missing).push_back(game);
  out.said = context.said;
  return out;
}

collection_import run_collection_import(const verify_request &request, job_context &context) {
  collection_import out{EXIT_DONE, {}, {}, {}, {}, {}};
  // The import records every file, once all are checked.
  verify_request all = request;
  all.keep_files = true;
  out.verified = run_verify(all, context);
  if (out.verified.files.empty()) {
    out.status = out.verified.status;
    out.said = context.said;
    return out;
  }
  std::string path, why;
  catalogue db(nullptr, nullptr);
  import_counts counts;
  if (!catalogue_place(&path, &why)) {
    job_say(context, "the collection's catalogue was not updated: " + why);
    out.status = EXIT_FAILED;
  } else if (open_to_write(path, &db, &why, context) != CATALOGUE_OK ||
             import_files(*db, out.verified.files, time(nullptr), &counts, &why) != CATALOGUE_OK) {
    job_say(context, not_updated(path, why));
    out.status = EXIT_FAILED;
  }
  out.recorded = counts.recorded;
  out.known = counts.known;
  out.unmatched = counts.unmatched;
  out.said = context.said;
  return out;
}

collection_check run_collection_check(job_context &context) {
  collection_check out{EXIT_DONE, {}, {}, 0, 0, 0};
  catalogue db(nullptr, nullptr);
  std::string path, why;
  out.status = open_to_read(&db, &path, context);
  std::vector<catalogue_known_file> files;
  if (out.status == EXIT_DONE && db && catalogue_known_files(*db, &files, &why) != CATALOGUE_OK) {
    job_say(context, "cannot read the collection's catalogue " + path + ": " + why);
    out.status = EXIT_USAGE;
  }
  for (size_t i = 0; out.status == EXIT_DONE && i < files.size(); ++i) {
    context.events.checking(i, files.size());
    const catalogue_known_file &f = files[i];
    int state = FILE_AS_RECORDED;
    if (!host_exists(f.path.c_str())) {
      state = FILE_MISSING;
      ++out.missing;
    } else {
      verify_result r = save_check(f.path);
      if (r.kind == VERIFY_UNREADABLE) {
        state = FILE_UNREADABLE;
        ++out.unreadable;
      } else if (f.sha1 != r.sha1) {
        state = FILE_CHANGED;
        ++out.changed;
      }
    }
    out.files.push_back(collection_checked{f, state});
  }
  if (out.status == EXIT_DONE && out.missing + out.changed + out.unreadable > 0)
    out.status = EXIT_FAILED;
  out.said = context.said;
  return out;
}

const char *collection_state_word(int state) {
  switch (state) {
  case FILE_MISSING:
    return "missing";
  case FILE_CHANGED:
    return "changed";
  case FILE_UNREADABLE:
    return "unreadable";
  default:
    return "ok";
  }
}

std::string collection_time(time_t at) {
  tm local;
  host_local_time(at, &local);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}
