// SPDX-License-Identifier: MIT
// The collection: what each front end's jobs did, recorded into the
// catalogue of the data folder once they end, and the jobs that read it:
// the cartridges, a cartridge's history and save versions, what a DAT
// lists that the collection lacks, the import of backups made before, and
// the check of every file recorded.
//
// Errors: as every job (job.h). Recording never fails the job it records:
// a catalogue that cannot be written is said in one line ("the
// collection's catalogue ... was not updated: ..."), and the job's status
// and files stay as they were.
#ifndef TOLLENBRIX_COLLECTION_JOBS_H
#define TOLLENBRIX_COLLECTION_JOBS_H

#include "backup_job.h"
#include "catalogue.h"
#include "dats.h"
#include "dump_jobs.h"
#include "header.h"
#include "job.h"
#include "photos_job.h"
#include "restore_job.h"
#include "verify_job.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <string>
#include <vector>

// Which front end ran a job, as the catalogue records it.
#define FRONT_END_VERB "verb"
#define FRONT_END_PAGE "page"
#define FRONT_END_MENU "menu"

// Records a backup, a dump, a restore, the photos of a save dumped first.
// A job that wrote nothing records nothing.
void record_backup(const backup_outcome &out, const char *front_end, job_context &context);
void record_dump(const dump_request &request, const dump_outcome &out, const char *front_end,
                 job_context &context);
void record_restore(const restore_outcome &out, const char *front_end, job_context &context);
void record_photos(const photos_outcome &out, const char *front_end, job_context &context);

// A dump the menu made: the file it wrote whole, the header it read
// before (or nullptr), and the earlier save it kept aside ("" for none).
struct menu_dump {
  std::string file;
  bool rom;
  const header_info *header;
  std::string moved_to;
};

// Records a dump of the menu: the file is checked as verify does (no DAT).
void record_menu_dump(const menu_dump &dump, job_context &context);

// The cartridges of the catalogue.
struct collection_list {
  int status; // EXIT_USAGE when the catalogue could not be read (said)
  std::vector<std::string> said;
  std::string catalogue; // its path
  std::vector<catalogue_row> rows;
};

// Lists the cartridges, by name. No catalogue yet is an empty list.
collection_list run_collection_list(job_context &context);

// A recorded file as a history shows it: there still, or not.
struct collection_file {
  catalogue_file file;
  bool present; // something is at its path
};

// A cartridge's history, as show gives it.
struct collection_show {
  int status; // EXIT_USAGE for a key that names no cartridge, or more than one (said)
  std::vector<std::string> said;
  std::vector<catalogue_row> matches; // the cartridges the key names
  bool found;                         // one cartridge: history holds it
  catalogue_history history;
  std::vector<std::vector<bool>> present; // each event's files: there still
  std::vector<bool> versions_present;     // each save version's file: there still
};

// Shows the cartridge that key names: its ROM's SHA-1 (or its first
// digits), its title or its DAT's game.
collection_show run_collection_show(const std::string &key, job_context &context);

// What a DAT lists that the collection lacks.
struct collection_missing {
  int status;
  std::vector<std::string> said;
  std::vector<kept_dat> dats;       // the DATs read
  std::vector<std::string> have;    // the DAT's games backed up good, by name
  std::vector<std::string> missing; // the others, by name
};

// Compares the DATs of the choice with the ROMs backed up good.
collection_missing run_collection_missing(const dat_choice &dats, job_context &context);

// What an import recorded.
struct collection_import {
  int status;
  std::vector<std::string> said;
  verify_outcome verified;            // the files as verify checked them
  std::vector<std::string> recorded;  // the ROMs recorded, with their saves
  std::vector<std::string> known;     // the ROMs recorded before: left as they were
  std::vector<std::string> unmatched; // the saves beside no ROM: not recorded
};

// Checks the files and folders as verify does and records each ROM, with
// the saves of its name beside it (NAME.sav, and the earlier ones NAME
// DATE.sav), and its report NAME.txt, as an import.
collection_import run_collection_import(const verify_request &request, job_context &context);

// A recorded file as check found it.
enum collection_state { FILE_AS_RECORDED, FILE_MISSING, FILE_CHANGED, FILE_UNREADABLE };

struct collection_checked {
  catalogue_known_file file;
  int state; // a collection_state
};

// What check found.
struct collection_check {
  int status; // EXIT_FAILED when a file is missing or changed
  std::vector<std::string> said;
  std::vector<collection_checked> files; // by path
  size_t missing, changed, unreadable;
};

// Looks at every file recorded: there, and holding what it held.
collection_check run_collection_check(job_context &context);

// The JSON documents of the collection's results.
nlohmann::json collection_list_document(const collection_list &out);
nlohmann::json collection_show_document(const collection_show &out);
nlohmann::json collection_missing_document(const collection_missing &out);
nlohmann::json collection_import_document(const collection_import &out);
nlohmann::json collection_check_document(const collection_check &out);

// Returns the word of a collection_state: "ok", "missing", "changed", "unreadable".
const char *collection_state_word(int state);

// Returns a time as the collection shows it, in local time: "2027-01-03 11:40".
std::string collection_time(time_t at);

#endif
