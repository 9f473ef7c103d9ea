// SPDX-License-Identifier: MIT
// The folders a front end offers to pick from.
#include "folders.h"

#include "host.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// What a listing gathers from the folder's entries.
struct gathered {
  std::vector<std::string> folders, files;
  size_t more;
};

void gather(void *context, const char *name, int kind) {
  gathered &g = *static_cast<gathered *>(context);
  std::vector<std::string> *into = kind == HOST_FOLDER ? &g.folders
                                   : kind == HOST_FILE ? &g.files
                                                       : nullptr;
  if (into == nullptr) return;
  if (into->size() >= FOLDER_LIST_MAX) {
    ++g.more;
    return;
  }
  into->push_back(name);
}

// Returns the length of path without the separators at its end, keeping
// the one of a root ("/", "C:\").
size_t trimmed_length(const std::string &path) {
  size_t n = path.size();
  while (n > 1 && host_folder_length(path.substr(0, n).c_str()) == n && path[n - 2] != ':')
    --n;
  return n;
}

// Returns the folder above path, "" when it has none.
std::string parent_of(const std::string &path) {
  std::string folder = path.substr(0, trimmed_length(path));
  size_t n = host_folder_length(folder.c_str());
  if (n == 0 || n == folder.size()) return "";
  std::string parent = folder.substr(0, n);
  return parent.substr(0, trimmed_length(parent));
}

} // namespace

folder_list run_folder_list(const std::string &folder, job_context &context) {
  folder_list out = {EXIT_DONE, {}, folder, parent_of(folder), {}, {}, 0};
  if (!host_is_folder(folder.c_str())) {
    job_say(context, folder + ": no such folder");
    out.status = EXIT_USAGE;
  } else {
    gathered g = {{}, {}, 0};
    if (host_each_entry(folder.c_str(), gather, &g) != 0) {
      job_say(context, job_text("cannot read %s: %s", folder.c_str(), strerror(errno)));
      out.status = EXIT_USAGE;
    }
    std::sort(g.folders.begin(), g.folders.end());
    std::sort(g.files.begin(), g.files.end());
    out.folders = g.folders;
    out.files = g.files;
    out.more = g.more;
  }
  out.said = context.said;
  return out;
}

namespace {

// Makes folder and those above it when missing, and writes it into out.
// Returns EXIT_DONE, or EXIT_USAGE after saying why not.
int made_folder(const char *folder, std::string *out, job_context &context) {
  if (host_make_folders(folder) != 0) {
    job_say(context, job_text("cannot make the folder %s: %s", folder, strerror(errno)));
    return EXIT_USAGE;
  }
  *out = folder;
  return EXIT_DONE;
}

// Writes into out the data folder's folder named name, made when it is
// missing. Returns EXIT_DONE, or EXIT_USAGE after saying why there is none.
int data_subfolder(const char *name, std::string *out, job_context &context) {
  char data[PATH_SIZE], folder[PATH_SIZE];
  if (host_data_folder(data, sizeof data) != 0) {
    job_say(context, job_text("cannot find the data folder: %s (TOLLENBRIX_DATA names one)",
                              strerror(errno)));
    return EXIT_USAGE;
  }
  if (host_join(data, name, folder, sizeof folder) != 0) {
    job_say(context, job_text("cannot make a folder in %s: %s", data, strerror(errno)));
    return EXIT_USAGE;
  }
  return made_folder(folder, out, context);
}

} // namespace

int default_folder(std::string *out, job_context &context) {
  char folder[PATH_SIZE];
  if (host_backup_folder(folder, sizeof folder) != 0) {
    job_say(context, job_text("cannot find the folder for backups: %s (TOLLENBRIX_DATA names one)",
                              strerror(errno)));
    return EXIT_USAGE;
  }
  return made_folder(folder, out, context);
}

std::string default_folder_path() {
  char folder[PATH_SIZE];
  return host_backup_folder(folder, sizeof folder) == 0 ? folder : "";
}

int make_folder(const std::string &folder, job_context &context) {
  std::string made;
  return made_folder(folder.c_str(), &made, context);
}

int upload_place(const std::string &name, std::string *out, job_context &context) {
  if (!plain_file_name(name)) {
    job_say(context, "not a plain file name: " + name);
    return EXIT_USAGE;
  }
  std::string folder;
  int status = data_subfolder("uploads", &folder, context);
  if (status != EXIT_DONE) return status;
  char path[PATH_SIZE];
  if (host_join(folder.c_str(), name.c_str(), path, sizeof path) != 0) {
    job_say(context, job_text("the name %s is too long", name.c_str()));
    return EXIT_USAGE;
  }
  *out = path;
  return EXIT_DONE;
}

bool plain_file_name(const std::string &name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\') return false;
  }
  return true;
}
