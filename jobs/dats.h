// SPDX-License-Identifier: MIT
// The DATs in use: those given with --dat (Logiqx XML or clrmamepro text,
// bare or in a zip), or else every DAT in the program's data folder, read
// once into one index; and the jobs that keep that folder: add, list,
// remove. A DAT is read as it is inflated, never held whole.
//
// Errors: as every job (job.h): a function that fails has said why in one
// line through the context and returns EXIT_USAGE.
#ifndef TOLLENBRIX_DATS_H
#define TOLLENBRIX_DATS_H

#include "dat_index.h"
#include "job.h"

#include <string>
#include <vector>

// Which DATs a job uses.
struct dat_choice {
  std::vector<std::string> files; // --dat, in the order given; empty: the data folder's
  bool none;                      // --no-dat: none at all
};

// Returns the size of the largest DAT read (bare, or a zip holding one):
// what an upload of one may bring at most.
size_t dat_size_limit();

// Reads the DATs of the choice into index, sorted for look-ups. Returns
// EXIT_DONE, or EXIT_USAGE after a line naming the DAT that cannot be read
// or parsed, and for one of the data folder's how to do without it (the
// index is then incomplete). No DAT at all is no failure.
int load_dats(const dat_choice &choice, dat_index *index, job_context &context);

// A DAT as the data folder keeps it.
struct kept_dat {
  std::string path;  // where it is kept
  std::string file;  // its file's name there
  std::string words; // its name and version as the list shows them, or its file's name
  dat_header header;
  long entries;
};

// Returns a DAT's name and version as the lists show them ("Nintendo -
// Game Boy (20261201-000000)"), or its file's name when it has no name.
std::string dat_words(const dat_header &header, const std::string &file);

// What dat add did: each DAT it kept, in the order given.
struct dat_add_result {
  int status;
  std::vector<std::string> said;
  std::vector<kept_dat> added;
};

// Copies the DATs at files into the data folder after checking that each
// parses and has entries of Game Boy ROMs (or force); one that does not is
// said and left out, the others are kept.
dat_add_result run_dat_add(const std::vector<std::string> &files, bool force, job_context &context);

// What dat list found: the folder and the DATs that parse in it.
struct dat_list_result {
  int status; // EXIT_USAGE when the folder or one of its DATs could not be read (said)
  std::vector<std::string> said;
  std::string folder;
  std::vector<kept_dat> dats;
};

// Reads and checks each DAT of the data folder.
dat_list_result run_dat_list(job_context &context);

// The files of the DATs kept, as the completion of dat remove offers them.
struct dat_files_result {
  int status; // EXIT_USAGE when the data folder could not be found or read (said)
  std::vector<std::string> said;
  std::vector<std::string> files; // the DATs' file names in the folder, sorted
};

// Lists the DAT files of the data folder without reading them: a DAT that
// no longer parses is among them, as dat remove takes it by its file's name.
dat_files_result run_dat_files(job_context &context);

// What dat remove did.
struct dat_remove_result {
  int status;
  std::vector<std::string> said;
  std::string removed; // the path of the DAT removed, "" when none was
};

// Removes the one DAT of the data folder that name names: its file's name,
// its name, or its name and version as the list shows them.
dat_remove_result run_dat_remove(const std::string &name, job_context &context);

#endif
