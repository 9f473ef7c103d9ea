// SPDX-License-Identifier: MIT
// The DATs: reading one from a bare file or a zip, the data folder's list,
// the index every check uses, and the jobs that keep the folder.
#include "dats.h"

#include "host.h"
#include "transfer.h"
#include "verify.h"
#include "zip.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The largest DAT read: No-Intro's are tens of MiB; a larger file, or a
// zip member that says it is larger, is refused rather than filling memory.
const size_t DAT_LIMIT = size_t{512} << 20;

} // namespace

size_t dat_size_limit() { return DAT_LIMIT; }

namespace {

bool is_dat_name(const std::string &name) {
  return name_ends_in(name, ".dat") || name_ends_in(name, ".xml");
}

// A DAT as read from a file: its text, and the member of a zip it came from.
struct dat_file {
  std::vector<char> text;
  std::string member; // "" for a bare file
};

// Reads the DAT at path, unzipping it when it is a zip. Returns 0, or -1
// after a line saying why.
int read_dat(const char *path, dat_file *dat, job_context &context) {
  dat->member.clear();
  std::vector<char> bytes;
  int error = read_whole_file(path, DAT_LIMIT, &bytes);
  if (error != 0) {
    if (error == EFBIG)
      job_say(context, job_text("cannot read %s: larger than %d MiB, which no DAT is", path,
                                static_cast<int>(DAT_LIMIT >> 20)));
    else
      job_say(context, job_text("cannot read %s: %s", path, read_error_text(error)));
    return -1;
  }
  const unsigned char *data = reinterpret_cast<const unsigned char *>(bytes.data());
  if (!zip_is_archive(data, bytes.size())) {
    dat->text = std::move(bytes);
    return 0;
  }
  char message[ZIP_MESSAGE_SIZE];
  std::vector<zip_member> members;
  if (zip_list(data, bytes.size(), &members, message, sizeof message) != 0) {
    job_say(context, job_text("cannot read %s: %s", path, message));
    return -1;
  }
  std::vector<const zip_member *> dats;
  for (const zip_member &m : members) {
    if (is_dat_name(m.name)) dats.push_back(&m);
  }
  if (dats.size() != 1) {
    std::string names;
    for (const zip_member *m : dats)
      names += (names.empty() ? "" : ", ") + m->name;
    if (dats.empty())
      job_say(context,
              job_text("cannot read %s: the zip holds no DAT (no .dat or .xml file)", path));
    else
      job_say(context,
              job_text("cannot read %s: the zip holds %d DATs (%s): unzip it and give them one "
                       "by one",
                       path, static_cast<int>(dats.size()), names.c_str()));
    return -1;
  }
  if (zip_extract(data, bytes.size(), *dats[0], DAT_LIMIT, &dat->text, message, sizeof message) !=
      0) {
    job_say(context, job_text("cannot read %s: %s", path, message));
    return -1;
  }
  dat->member = dats[0]->name;
  return 0;
}

// Says that the DAT at path does not parse.
void say_parse_error(const char *path, const dat_file &dat, const dat_result &result,
                     job_context &context) {
  if (dat.member.empty())
    job_say(context, job_text("%s: line %d: %s", path, result.line, result.message));
  else
    job_say(context,
            job_text("%s, %s: line %d: %s", path, dat.member.c_str(), result.line, result.message));
}

// Reads the DAT at path into the index. Returns 0, or -1 after a line.
int add_to_index(const char *path, dat_index *index, job_context &context) {
  dat_file dat;
  if (read_dat(path, &dat, context) != 0) return -1;
  dat_result result;
  if (dat_index_add(*index, path, std::move(dat.text), &result) == DAT_PARSE_ERROR) {
    say_parse_error(path, dat, result, context);
    return -1;
  }
  return 0;
}

// The data folder's DATs folder, written into out. Returns 0, or -1 after a line.
int dats_folder(char *out, size_t size, job_context &context) {
  char data[PATH_SIZE];
  if (host_data_folder(data, sizeof data) != 0 || host_join(data, "dats", out, size) != 0) {
    job_say(context, job_text("cannot find the data folder: %s (TOLLENBRIX_DATA names one)",
                              errno == ENOENT ? "no home folder is set" : strerror(errno)));
    return -1;
  }
  return 0;
}

void collect_dat(void *context, const char *name, int kind) {
  if (kind == HOST_FILE && is_dat_name(name))
    static_cast<std::vector<std::string> *>(context)->push_back(name);
}

// Lists the DAT files of the folder, sorted by name; a missing folder has
// none. Returns 0, or -1 after a line.
int folder_dats(const char *folder, std::vector<std::string> *names, job_context &context) {
  names->clear();
  if (host_each_entry(folder, collect_dat, names) != 0 && errno != ENOENT) {
    job_say(context, job_text("cannot read the folder %s: %s", folder, strerror(errno)));
    return -1;
  }
  std::sort(names->begin(), names->end());
  return 0;
}

// The words of a DAT in the list: its name and version, or its file.
std::string dat_words(const dat_header &header, const std::string &file) {
  if (header.name[0] == '\0') return file;
  std::string words = header.name;
  if (header.version[0] != '\0') words += std::string(" (") + header.version + ")";
  return words;
}

// Reads and checks each DAT of the folder. Returns 0, or EXIT_USAGE when
// the folder or one of them could not be read (said; the others are listed).
int list_folder(const char *folder, std::vector<kept_dat> *dats, job_context &context) {
  std::vector<std::string> names;
  if (folder_dats(folder, &names, context) != 0) return EXIT_USAGE;
  int status = EXIT_DONE;
  for (const std::string &name : names) {
    char path[PATH_SIZE];
    if (host_join(folder, name.c_str(), path, sizeof path) != 0) continue;
    dat_index one;
    if (add_to_index(path, &one, context) != 0) {
      status = EXIT_USAGE;
      continue;
    }
    const dat_source &source = one.dats[0];
    dats->push_back(
        kept_dat{path, name, dat_words(source.header, name), source.header, source.entries});
  }
  return status;
}

// Returns the name a DAT is kept under: the file's own, or the zip member's,
// without its folders; a name that is no DAT's gets ".dat".
std::string kept_name(const char *path, const dat_file &dat) {
  std::string name = dat.member.empty() ? path : dat.member;
  size_t slash = dat.member.empty() ? host_folder_length(path) : name.find_last_of('/') + 1;
  if (slash != std::string::npos) name = name.substr(slash);
  for (char &c : name) {
    // Control bytes and separators would make another path, or none.
    if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\') c = '_';
  }
  if (!is_dat_name(name)) name += ".dat";
  return name;
}

// Checks the DAT at file and keeps a copy of it in folder, adding it to
// result. Returns EXIT_DONE, or the status after a line saying why not.
int add_one(const std::string &file, const char *folder, dat_add_result &result,
            job_context &context) {
  dat_file dat;
  if (read_dat(file.c_str(), &dat, context) != 0) return EXIT_USAGE;
  dat_header header;
  dat_result parsed;
  long entries = 0;
  auto count = [](void *counter, const dat_rom &) { ++*static_cast<long *>(counter); };
  if (dat_read(dat.text.data(), dat.text.size(), count, &entries, &header, &parsed) ==
      DAT_PARSE_ERROR) {
    say_parse_error(file.c_str(), dat, parsed, context);
    return EXIT_USAGE;
  }
  std::string name = kept_name(file.c_str(), dat);
  char target[PATH_SIZE];
  if (host_join(folder, name.c_str(), target, sizeof target) != 0) {
    job_say(context, job_text("%s: the name is too long", file.c_str()));
    return EXIT_USAGE;
  }
  transfer_outcome kept = write_whole_file(
      target, reinterpret_cast<const unsigned char *>(dat.text.data()), dat.text.size());
  if (kept.result != TRANSFER_DONE) {
    job_say(context, job_text("cannot write %s: %s", target, strerror(kept.error)));
    return EXIT_USAGE;
  }
  result.added.push_back(kept_dat{target, name, dat_words(header, file), header, entries});
  return EXIT_DONE;
}

} // namespace

int load_dats(const dat_choice &choice, dat_index *index, job_context &context) {
  if (choice.none) return EXIT_DONE;
  if (!choice.files.empty()) {
    for (const std::string &file : choice.files) {
      if (add_to_index(file.c_str(), index, context) != 0) return EXIT_USAGE;
    }
  } else {
    char folder[PATH_SIZE];
    std::vector<std::string> names;
    if (dats_folder(folder, sizeof folder, context) != 0 ||
        folder_dats(folder, &names, context) != 0)
      return EXIT_USAGE;
    for (const std::string &name : names) {
      char path[PATH_SIZE];
      if (host_join(folder, name.c_str(), path, sizeof path) != 0) {
        job_say(context, job_text("%s: the name is too long", name.c_str()));
        return EXIT_USAGE;
      }
      if (add_to_index(path, index, context) != 0) return EXIT_USAGE;
    }
  }
  dat_index_sort(*index);
  return EXIT_DONE;
}

dat_add_result run_dat_add(const std::vector<std::string> &files, job_context &context) {
  dat_add_result result = {EXIT_DONE, {}, {}};
  char folder[PATH_SIZE];
  if (dats_folder(folder, sizeof folder, context) != 0) {
    result.status = EXIT_USAGE;
  } else if (host_make_folders(folder) != 0) {
    job_say(context, job_text("cannot make the folder %s: %s", folder, strerror(errno)));
    result.status = EXIT_USAGE;
  } else {
    for (const std::string &file : files)
      result.status = worse_status(result.status, add_one(file, folder, result, context));
  }
  result.said = context.said;
  return result;
}

dat_list_result run_dat_list(job_context &context) {
  dat_list_result result = {EXIT_DONE, {}, "", {}};
  char folder[PATH_SIZE];
  if (dats_folder(folder, sizeof folder, context) != 0) {
    result.status = EXIT_USAGE;
  } else {
    result.folder = folder;
    result.status = list_folder(folder, &result.dats, context);
  }
  result.said = context.said;
  return result;
}

dat_files_result run_dat_files(job_context &context) {
  dat_files_result result = {EXIT_USAGE, {}, {}};
  char folder[PATH_SIZE];
  if (dats_folder(folder, sizeof folder, context) == 0 &&
      folder_dats(folder, &result.files, context) == 0) {
    result.status = EXIT_DONE;
  }
  result.said = context.said;
  return result;
}

namespace {

// Returns the files of the DATs in folder that name names: its file's
// name, else every DAT whose name or words it is. Returns -1 after a line
// when the folder cannot be read.
int named_dats(const char *folder, const std::string &name, std::vector<std::string> *chosen,
               job_context &context) {
  // A DAT that no longer parses can still be removed by its file name.
  std::vector<std::string> names;
  if (folder_dats(folder, &names, context) != 0) return -1;
  for (const std::string &file : names) {
    if (file == name) *chosen = {file};
  }
  if (!chosen->empty()) return 0;
  std::vector<kept_dat> dats;
  // What cannot be read is said; a DAT of another name may still be meant.
  (void)list_folder(folder, &dats, context);
  for (const kept_dat &d : dats) {
    if (d.header.name == name || d.words == name) chosen->push_back(d.file);
  }
  return 0;
}

} // namespace

dat_remove_result run_dat_remove(const std::string &name, job_context &context) {
  dat_remove_result result = {EXIT_USAGE, {}, ""};
  char folder[PATH_SIZE];
  std::vector<std::string> chosen;
  if (dats_folder(folder, sizeof folder, context) != 0 ||
      named_dats(folder, name, &chosen, context) != 0) {
    result.said = context.said;
    return result;
  }
  char path[PATH_SIZE];
  if (chosen.empty()) {
    job_say(context, job_text("no DAT in %s is named %s (tollenbrix dat list shows them)", folder,
                              name.c_str()));
  } else if (chosen.size() > 1) {
    std::string files;
    for (const std::string &file : chosen)
      files += (files.empty() ? "" : ", ") + file;
    job_say(context, job_text("%s names %d DATs (%s): give the file's name", name.c_str(),
                              static_cast<int>(chosen.size()), files.c_str()));
  } else if (host_join(folder, chosen[0].c_str(), path, sizeof path) != 0 || remove(path) != 0) {
    job_say(context, job_text("cannot remove %s: %s", chosen[0].c_str(), strerror(errno)));
  } else {
    result.status = EXIT_DONE;
    result.removed = path;
  }
  result.said = context.said;
  return result;
}
