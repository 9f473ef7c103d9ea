// The DATs: reading one from a bare file or a zip, the data folder's list,
// the index every check uses, and the dat verb.
#include "dats.h"

#include "cli.h"
#include "host.h"
#include "json.h"
#include "say.h"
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

bool is_dat_name(const std::string &name) {
  return name_ends_in(name, ".dat") || name_ends_in(name, ".xml");
}

// Reads the whole regular file at path into bytes, at most limit of them.
// Returns 0, or an errno (EFBIG when it is larger).
int read_capped(const char *path, size_t limit, std::vector<char> *bytes) {
  bytes->clear();
  FILE *f = host_open_regular(path);
  if (f == nullptr) return errno;
  long long known = host_file_size(f);
  if (known > 0 && static_cast<unsigned long long>(known) <= limit)
    bytes->reserve(static_cast<size_t>(known));
  char block[64 * 1024];
  int error = 0;
  for (;;) {
    size_t n = fread(block, 1, sizeof block, f);
    if (bytes->size() + n > limit) {
      error = EFBIG;
      break;
    }
    bytes->insert(bytes->end(), block, block + n);
    if (ferror(f)) {
      error = errno != 0 ? errno : EIO;
      break;
    }
    if (feof(f)) break;
  }
  if (fclose(f) != 0 && error == 0) error = errno;
  if (error != 0) {
    bytes->clear();
    bytes->shrink_to_fit();
  }
  return error;
}

// A DAT as read from a file: its text, and the member of a zip it came from.
struct dat_file {
  std::vector<char> text;
  std::string member; // "" for a bare file
};

// Reads the DAT at path, unzipping it when it is a zip. Returns 0, or -1
// after a line saying why.
int read_dat(const char *path, dat_file *dat) {
  dat->member.clear();
  std::vector<char> bytes;
  int error = read_capped(path, DAT_LIMIT, &bytes);
  if (error != 0) {
    if (error == EFBIG)
      say("cannot read %s: larger than %d MiB, which no DAT is", path,
          static_cast<int>(DAT_LIMIT >> 20));
    else
      say("cannot read %s: %s", path, error == EINVAL ? "not a regular file" : strerror(error));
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
    say("cannot read %s: %s", path, message);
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
      say("cannot read %s: the zip holds no DAT (no .dat or .xml file)", path);
    else
      say("cannot read %s: the zip holds %d DATs (%s): unzip it and give them one by one", path,
          static_cast<int>(dats.size()), names.c_str());
    return -1;
  }
  if (zip_extract(data, bytes.size(), *dats[0], DAT_LIMIT, &dat->text, message, sizeof message) !=
      0) {
    say("cannot read %s: %s", path, message);
    return -1;
  }
  dat->member = dats[0]->name;
  return 0;
}

// Says that the DAT at path does not parse.
void say_parse_error(const char *path, const dat_file &dat, const dat_result &result) {
  if (dat.member.empty())
    say("%s: line %d: %s", path, result.line, result.message);
  else
    say("%s, %s: line %d: %s", path, dat.member.c_str(), result.line, result.message);
}

// Reads the DAT at path into the index. Returns 0, or -1 after a line.
int add_to_index(const char *path, dat_index *index) {
  dat_file dat;
  if (read_dat(path, &dat) != 0) return -1;
  dat_result result;
  if (dat_index_add(*index, path, std::move(dat.text), &result) == DAT_PARSE_ERROR) {
    say_parse_error(path, dat, result);
    return -1;
  }
  return 0;
}

// The data folder's DATs folder, written into out. Returns 0, or -1 after a line.
int dats_folder(char *out, size_t size) {
  char data[PATH_SIZE];
  if (host_data_folder(data, sizeof data) != 0 || host_join(data, "dats", out, size) != 0) {
    say("cannot find the data folder: %s (TOLLENBRIX_DATA names one)",
        errno == ENOENT ? "no home folder is set" : strerror(errno));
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
int folder_dats(const char *folder, std::vector<std::string> *names) {
  names->clear();
  if (host_each_entry(folder, collect_dat, names) != 0 && errno != ENOENT) {
    say("cannot read the folder %s: %s", folder, strerror(errno));
    return -1;
  }
  std::sort(names->begin(), names->end());
  return 0;
}

// A DAT of the folder, checked: its file, its header and entries.
struct listed_dat {
  std::string path, file;
  dat_header header;
  long entries;
};

// Reads and checks each DAT of the folder. Returns 0, or EXIT_USAGE when
// the folder or one of them could not be read (said; the others are listed).
int list_folder(const char *folder, std::vector<listed_dat> *dats) {
  std::vector<std::string> names;
  if (folder_dats(folder, &names) != 0) return EXIT_USAGE;
  int status = EXIT_DONE;
  for (const std::string &name : names) {
    listed_dat d = {"", name, {}, 0};
    char path[PATH_SIZE];
    if (host_join(folder, name.c_str(), path, sizeof path) != 0) continue;
    d.path = path;
    dat_index one;
    if (add_to_index(path, &one) != 0) {
      status = EXIT_USAGE;
      continue;
    }
    d.header = one.dats[0].header;
    d.entries = one.dats[0].entries;
    dats->push_back(d);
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

// Writes the text into folder/name whole, replacing a DAT of that name.
// Returns 0, or -1 after a line.
int keep_dat(const char *target, const std::vector<char> &text) {
  char temp[PATH_SIZE];
  FILE *out = host_create_beside(target, temp, sizeof temp);
  if (out == nullptr) {
    say("cannot write %s: %s", target, strerror(errno));
    return -1;
  }
  bool written = fwrite(text.data(), 1, text.size(), out) == text.size();
  int saved = errno;
  if (host_commit(out) != 0 || !written || host_replace(temp, target) != 0) {
    say("cannot write %s: %s", target, strerror(written ? errno : saved));
    host_remove(temp);
    return -1;
  }
  return 0;
}

// The words of a DAT in the list: its name and version, or its file.
std::string dat_words(const dat_header &header, const std::string &file) {
  if (header.name[0] == '\0') return file;
  std::string words = header.name;
  if (header.version[0] != '\0') words += std::string(" (") + header.version + ")";
  return words;
}

} // namespace

int load_dats(const dat_choice &choice, dat_index *index) {
  if (choice.none) return EXIT_DONE;
  if (!choice.files.empty()) {
    for (const std::string &file : choice.files) {
      if (add_to_index(file.c_str(), index) != 0) return EXIT_USAGE;
    }
  } else {
    char folder[PATH_SIZE];
    std::vector<std::string> names;
    if (dats_folder(folder, sizeof folder) != 0 || folder_dats(folder, &names) != 0)
      return EXIT_USAGE;
    for (const std::string &name : names) {
      char path[PATH_SIZE];
      if (host_join(folder, name.c_str(), path, sizeof path) != 0) {
        say("%s: the name is too long", name.c_str());
        return EXIT_USAGE;
      }
      if (add_to_index(path, index) != 0) return EXIT_USAGE;
    }
  }
  dat_index_sort(*index);
  return EXIT_DONE;
}

int verb_dat_add(const std::vector<std::string> &files) {
  char folder[PATH_SIZE];
  if (dats_folder(folder, sizeof folder) != 0) return EXIT_USAGE;
  if (host_make_folders(folder) != 0) {
    say("cannot make the folder %s: %s", folder, strerror(errno));
    return EXIT_USAGE;
  }
  int status = EXIT_DONE;
  for (const std::string &file : files) {
    dat_file dat;
    if (read_dat(file.c_str(), &dat) != 0) {
      status = EXIT_USAGE;
      continue;
    }
    dat_header header;
    dat_result result;
    long entries = 0;
    auto count = [](void *context, const dat_rom &) { ++*static_cast<long *>(context); };
    if (dat_read(dat.text.data(), dat.text.size(), count, &entries, &header, &result) ==
        DAT_PARSE_ERROR) {
      say_parse_error(file.c_str(), dat, result);
      status = EXIT_USAGE;
      continue;
    }
    char target[PATH_SIZE];
    if (host_join(folder, kept_name(file.c_str(), dat).c_str(), target, sizeof target) != 0) {
      say("%s: the name is too long", file.c_str());
      status = EXIT_USAGE;
      continue;
    }
    if (keep_dat(target, dat.text) != 0) {
      status = EXIT_USAGE;
      continue;
    }
    printf("Added... %s: %ld %s, in %s\n", dat_words(header, file).c_str(), entries,
           entries == 1 ? "entry" : "entries", target);
  }
  return status;
}

int verb_dat_list(bool json) {
  char folder[PATH_SIZE];
  if (dats_folder(folder, sizeof folder) != 0) return EXIT_USAGE;
  std::vector<listed_dat> dats;
  int status = list_folder(folder, &dats);
  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (const listed_dat &d : dats)
      list.push_back(dat_json(dat_source{d.path, d.header, {}, d.entries}));
    // A failed write is said once, for every verb, when the results are flushed.
    (void)print_json({{"folder", folder}, {"dats", list}});
    return status;
  }
  if (dats.empty() && status == EXIT_DONE)
    printf("No DATs in %s: tollenbrix dat add FILE adds one\n", folder);
  for (const listed_dat &d : dats)
    printf("%s: %ld %s, in %s\n", dat_words(d.header, d.file).c_str(), d.entries,
           d.entries == 1 ? "entry" : "entries", d.path.c_str());
  return status;
}

int verb_dat_remove(const char *name) {
  char folder[PATH_SIZE];
  if (dats_folder(folder, sizeof folder) != 0) return EXIT_USAGE;
  std::vector<listed_dat> dats;
  // A DAT that no longer parses can still be removed by its file name.
  std::vector<std::string> names;
  if (folder_dats(folder, &names) != 0) return EXIT_USAGE;
  std::vector<std::string> chosen;
  for (const std::string &file : names) {
    if (file == name) chosen = {file};
  }
  if (chosen.empty()) {
    list_folder(folder, &dats);
    for (const listed_dat &d : dats) {
      if (d.header.name == std::string(name) || dat_words(d.header, d.file) == name)
        chosen.push_back(d.file);
    }
  }
  if (chosen.empty()) {
    say("no DAT in %s is named %s (tollenbrix dat list shows them)", folder, name);
    return EXIT_USAGE;
  }
  if (chosen.size() > 1) {
    std::string files;
    for (const std::string &file : chosen)
      files += (files.empty() ? "" : ", ") + file;
    say("%s names %d DATs (%s): give the file's name", name, static_cast<int>(chosen.size()),
        files.c_str());
    return EXIT_USAGE;
  }
  char path[PATH_SIZE];
  if (host_join(folder, chosen[0].c_str(), path, sizeof path) != 0 || remove(path) != 0) {
    say("cannot remove %s: %s", chosen[0].c_str(), strerror(errno));
    return EXIT_USAGE;
  }
  printf("Removed... %s\n", path);
  return EXIT_DONE;
}
