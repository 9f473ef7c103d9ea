// SPDX-License-Identifier: MIT
// The folders a front end offers to pick from: what a folder holds, the
// folder the page backs up into by default, and the rule for a file name
// that must stay in its folder.
//
// Errors: as every job (job.h).
#ifndef TOLLENBRIX_FOLDERS_H
#define TOLLENBRIX_FOLDERS_H

#include "job.h"

#include <cstddef>
#include <string>
#include <vector>

// The most entries of each kind a listing holds.
enum { FOLDER_LIST_MAX = 2000 };

// What a folder holds.
struct folder_list {
  int status;
  std::vector<std::string> said;
  std::string folder;               // the folder listed, as given
  std::string parent;               // the folder above it, "" at the top
  std::vector<std::string> folders; // the names of its folders, in name order
  std::vector<std::string> files;   // the names of its regular files, in name order
  size_t more;                      // the entries left out past FOLDER_LIST_MAX of a kind
};

// Lists the folder. One that cannot be read is said ("NAME: no such
// folder", "cannot read NAME: ...") with EXIT_USAGE.
folder_list run_folder_list(const std::string &folder, job_context &context);

// Writes into out the folder the page backs up into by default, made when
// it is missing: the data folder's "backups" (where a restore that cannot
// back up beside its file backs up too), or on Windows a folder Explorer
// shows (host_backup_folder). Returns EXIT_DONE, or EXIT_USAGE
// after saying why there is none.
int default_folder(std::string *out, job_context &context);

// Returns the path of that folder, without making it: "" when the data
// folder cannot be found.
std::string default_folder_path();

// Makes folder, and the folders above it that are missing (the page's
// "Make this folder"). Returns EXIT_DONE, or EXIT_USAGE after saying why.
int make_folder(const std::string &folder, job_context &context);

// Writes into out where a file named name that the page brings (a DAT to
// add) is put while a job uses it: the data folder's "uploads", made when
// it is missing. A name that is no plain file name is refused. Returns
// EXIT_DONE, or EXIT_USAGE after saying why.
int upload_place(const std::string &name, std::string *out, job_context &context);

// Returns true when name can only name a file in the folder it is put in:
// not empty, not "." or "..", no separator and no control character.
bool plain_file_name(const std::string &name);

#endif
