// SPDX-License-Identifier: MIT
// The collection's verbs: the catalogue's jobs run with the command line's
// events, and their results printed as text or as their JSON documents.
#include "collection_verbs.h"

#include "show.h"

#include <cstdio>

namespace {

// The command line's events but for the files an import checks: it
// prints what it recorded, not verify's blocks.
class collection_events : public command_line_events {
public:
  // The base class is told to show files as blocks; file_checked, which would be called per file,
  // is then silenced below, so an import or a check prints its own lines only.
  collection_events() : command_line_events(FILES_AS_BLOCKS) {}
  void file_checked(const verify_result &result, size_t done, size_t all) override {
    (void)result;
    (void)done;
    (void)all;
  }
};

// A job of the collection as a verb runs it: it talks to no reader, and
// ends at once when interrupted.
struct collection_run {
  collection_events events;
  std::atomic<bool> never;
  job_context context;
  // The context is built from the two members declared above it. Members are initialised in order
  // of declaration, so moving context up would hand it objects not yet constructed. Nothing in
  // this file sets never to true.
  collection_run() : never(false), context{events, never, {}} {}
};

// Returns "N thing" or "N things".
std::string count_of(size_t n, const char *thing) {
  // The plural is a bare "s", so thing must be a word that takes one: 0 gives "0 saves", 1 gives
  // "1 save", 2 gives "2 saves".
  return job_text("%zu %s%s", n, thing, n == 1 ? "" : "s");
}

// Returns the words of a cartridge's last backup and its verdict.
std::string last_words(const catalogue_row &r) {
  // A time of 0 stands for no backup at all, so the kind and verdict are not looked at.
  if (r.last_at == 0) return "never backed up";
  // A recorded verdict wins over the kind. Without one, "photos" or "dump-save" reads "its save
  // alone" and every other kind "no ROM kept".
  std::string verdict = !r.last_verdict.empty() ? r.last_verdict + " dump"
                        : r.last_kind == "dump-save" || r.last_kind == "photos" ? "its save alone"
                                                                                : "no ROM kept";
  return "last " + r.last_kind + " " + collection_time(r.last_at) + ", " + verdict;
}

// Returns " (missing)" for a file that is not there any more, else "".
const char *gone(bool present) { return present ? "" : " (missing)"; }

} // namespace

int verb_collection_list(bool json) {
  collection_run run;
  collection_list out = run_collection_list(run.context);
  if (out.status != EXIT_DONE) return out.status;
  // Tested before the empty case, so that an empty collection still gives a JSON document and not
  // the sentence meant for a person.
  if (json) {
    (void)print_json(collection_list_document(out));
    return out.status;
  }
  if (out.rows.empty()) {
    printf("No cartridges in the collection yet: each backup is recorded in %s\n",
           out.catalogue.c_str());
    return out.status;
  }
  for (const catalogue_row &r : out.rows)
    printf("%s: %s, %s kept\n", r.name.c_str(), last_words(r).c_str(),
           count_of(static_cast<size_t>(r.saves), "save").c_str());
  printf("%s\n", count_of(out.rows.size(), "cartridge").c_str());
  return out.status;
}

int verb_collection_show(const std::string &key, bool json) {
  collection_run run;
  collection_show out = run_collection_show(key, run.context);
  // Matches are listed only when the key settled on no single cartridge; when one was found the
  // loop runs over an empty vector. The conditional makes a temporary copy, which the range-for
  // keeps alive until the loop ends.
  for (const catalogue_row &r : out.found ? std::vector<catalogue_row>{} : out.matches)
    printf("%s: SHA-1 %s, %s\n", r.name.c_str(), r.sha1.empty() ? "unknown" : r.sha1.c_str(),
           last_words(r).c_str());
  // The history below is read only past this point, once a cartridge is found.
  if (!out.found) return out.status;
  if (json) {
    (void)print_json(collection_show_document(out));
    return out.status;
  }
  const catalogue_history &h = out.history;
  printf("%s\n", h.cartridge.name.c_str());
  printf("Title: %s\n", h.header.title.c_str());
  printf("ROM SHA-1: %s\n", h.cartridge.sha1.empty() ? "not read yet" : h.cartridge.sha1.c_str());
  if (!h.header.dat.empty()) printf("DAT: %s\n", h.header.dat.c_str());
  printf("\nHistory, newest first:\n");
  for (size_t i = 0; i < h.events.size(); ++i) {
    const catalogue_entry &e = h.events[i];
    printf("%s %s (%s)%s%s, status %d\n", collection_time(e.at).c_str(), e.kind.c_str(),
           e.front_end.c_str(), e.verdict.empty() ? "" : ": ", e.verdict.c_str(), e.status);
    // out.present runs parallel to the history: present[i][f] tells whether file f of event i is
    // still there, so neither list may be reordered or filtered alone.
    for (size_t f = 0; f < e.files.size(); ++f)
      printf("  %s: %s%s\n", e.files[f].role.c_str(), e.files[f].path.c_str(),
             gone(out.present[i][f]));
    if (!e.restored.empty()) printf("  restored the save %s\n", e.restored.c_str());
    if (!e.backup.empty()) printf("  after backing up the save %s\n", e.backup.c_str());
  }
  printf("\nSave versions, newest first:\n");
  if (h.versions.empty()) printf("none\n");
  // versions_present is matched to the versions by index in the same way.
  for (size_t i = 0; i < h.versions.size(); ++i) {
    const catalogue_version_row &v = h.versions[i];
    printf("%s %s, %lld bytes: %s%s\n", collection_time(v.first_seen).c_str(), v.sha1.c_str(),
           v.size, v.path.c_str(), gone(out.versions_present[i]));
  }
  return out.status;
}

int verb_collection_missing(const dat_choice &dats, bool json) {
  collection_run run;
  collection_missing out = run_collection_missing(dats, run.context);
  if (out.status != EXIT_DONE) return out.status;
  if (json) {
    (void)print_json(collection_missing_document(out));
    return out.status;
  }
  for (const std::string &game : out.missing)
    printf("Missing... %s\n", game.c_str());
  std::string names;
  // The separator is left out while names is still empty, so two DATs read "A, B".
  for (const kept_dat &d : out.dats)
    names += (names.empty() ? "" : ", ") + d.words;
  // The total is the sum of both lists: 3 held and 2 missing print "3 have, 2 miss, of 5 games".
  printf("%s: %zu have, %zu miss, of %s\n", names.c_str(), out.have.size(), out.missing.size(),
         count_of(out.have.size() + out.missing.size(), "game").c_str());
  return out.status;
}

int verb_collection_import(const verify_request &request, bool json) {
  collection_run run;
  collection_import out = run_collection_import(request, run.context);
  // Called once the job has returned and before any result is printed, on the early return too.
  run.events.checked_all();
  // Only an import that verified no file stops here; one with a failing status but some files
  // still reports them, and returns that status at the end.
  if (out.verified.files.empty()) return out.status;
  if (json) {
    (void)print_json(collection_import_document(out));
    return out.status;
  }
  for (const std::string &file : out.recorded)
    printf("Recorded... %s\n", file.c_str());
  for (const std::string &file : out.known)
    printf("Known... %s: recorded before\n", file.c_str());
  for (const std::string &file : out.unmatched)
    printf("Not recorded... %s: no ROM of its name beside it\n", file.c_str());
  // With two recorded, one known and no save left over: "2 ROMs recorded, 1 known before, 0 saves
  // not recorded".
  printf("%s recorded, %zu known before, %s not recorded\n",
         count_of(out.recorded.size(), "ROM").c_str(), out.known.size(),
         count_of(out.unmatched.size(), "save").c_str());
  return out.status;
}

int verb_collection_check(bool json) {
  collection_run run;
  collection_check out = run_collection_check(run.context);
  run.events.checked_all();
  // Only EXIT_USAGE ends without a report. Any other status goes on, as the files found wrong are
  // the result to show.
  if (out.status == EXIT_USAGE) return out.status;
  if (json) {
    (void)print_json(collection_check_document(out));
    return out.status;
  }
  // A file in none of these three states gets no line and shows only in the closing count.
  for (const collection_checked &c : out.files) {
    if (c.state == FILE_MISSING) printf("Missing... %s\n", c.file.path.c_str());
    if (c.state == FILE_CHANGED)
      printf("Changed... %s: it holds other bytes\n", c.file.path.c_str());
    if (c.state == FILE_UNREADABLE) printf("Unreadable... %s\n", c.file.path.c_str());
  }
  // The counts come from the job, not from the loop above. Of 10 files with 1 missing and 2
  // changed, wrong is 3 and 7 are as recorded. The subtraction is unsigned, so wrong must not
  // exceed the number of files.
  size_t wrong = out.missing + out.changed + out.unreadable;
  printf("%s: %zu as recorded, %zu missing, %zu changed",
         count_of(out.files.size(), "file").c_str(), out.files.size() - wrong, out.missing,
         out.changed);
  if (out.unreadable > 0) printf(", %zu unreadable", out.unreadable);
  printf("\n");
  return out.status;
}
