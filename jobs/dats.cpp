// SPDX-License-Identifier: MIT
// The DATs: reading one from a bare file or from a zip, whose member is
// inflated by a thread of its own while the text is read; the data
// folder's list, the index every check uses, and the jobs that keep the
// folder.
#include "dats.h"

#include "digest.h"
#include "host.h"
#include "verify.h"
#include "zip.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The largest DAT read: No-Intro's are tens of MiB; a larger file, or a
// zip member that says it is larger, is refused rather than read for long.
const size_t DAT_LIMIT = size_t{512} << 20;

} // namespace

size_t dat_size_limit() { return DAT_LIMIT; }

namespace {

bool is_dat_name(const std::string &name) {
  return name_ends_in(name, ".dat") || name_ends_in(name, ".xml");
}

// The pieces a zip member is inflated in, and how many there are: a
// thread that waits for a free one is woken once several are free, not
// for each.
enum { PIECE = 256 * 1024, PIECES = 4, PIECES_WAKE = 2 };

// A zip member inflated a few pieces ahead of the reading of its text, by
// a thread of its own, while another computes its CRC32: inflating and
// summing cost about as much as reading the text, and the three run side
// by side. The zip stream is the threads' until stop.
class inflater {
public:
  inflater(zip_stream *zip, const zip_member &member)
      : zip_(zip), member_(member), inflating_(&inflater::inflate_all, this),
        summing_(&inflater::sum_all, this) {}
  ~inflater() { stop(); }
  inflater(const inflater &) = delete;
  inflater &operator=(const inflater &) = delete;

  // Puts the member's next bytes into out. Returns how many, 0 at its end
  // (its size and CRC32 checked), -1 when it is damaged or cannot be read
  // (message() says why); the end waits for the CRC32's check.
  long take(char *out, size_t room) {
    std::unique_lock<std::mutex> hold(lock_);
    reading_waits_ = true;
    read_.wait(hold, [this] { return taken_ < filled_ || checked_; });
    reading_waits_ = false;
    if (taken_ == filled_) return failed_ ? -1 : 0;
    piece &p = pieces_[taken_ % PIECES];
    size_t n = std::min(room, p.size - taken_bytes_);
    memcpy(out, p.bytes.data() + taken_bytes_, n);
    taken_bytes_ += n;
    if (taken_bytes_ == p.size) {
      ++taken_;
      taken_bytes_ = 0;
      wake_inflating();
    }
    return static_cast<long>(n);
  }

  // Ends the threads and waits for them.
  void stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    inflate_.notify_all();
    sum_.notify_all();
    if (inflating_.joinable()) inflating_.join();
    if (summing_.joinable()) summing_.join();
  }

  const char *message() const { return message_; }

private:
  struct piece {
    std::vector<char> bytes = std::vector<char>(PIECE);
    size_t size = 0;
  };

  // Returns how many pieces are free: taken whole and summed.
  uint64_t free_pieces() const { return std::min(taken_, summed_) + PIECES - filled_; }

  // Wakes the inflating thread when it waits and enough pieces are free.
  void wake_inflating() {
    if (inflating_waits_ && free_pieces() >= PIECES_WAKE) inflate_.notify_one();
  }

  void inflate_all() {
    for (;;) {
      piece *p;
      {
        std::unique_lock<std::mutex> hold(lock_);
        if (free_pieces() == 0) {
          inflating_waits_ = true;
          inflate_.wait(hold, [this] { return free_pieces() >= PIECES_WAKE || stopping_; });
          inflating_waits_ = false;
        }
        if (stopping_) return;
        p = &pieces_[filled_ % PIECES];
      }
      // The piece is this thread's until filled_ counts it.
      char why[ZIP_MESSAGE_SIZE];
      long n = zip_read(zip_, p->bytes.data(), p->bytes.size(), why, sizeof why);
      std::lock_guard<std::mutex> hold(lock_);
      if (n > 0) {
        p->size = static_cast<size_t>(n);
        ++filled_;
      } else {
        ended_ = true;
        failed_ = n < 0;
        if (failed_) memcpy(message_, why, sizeof message_);
      }
      sum_.notify_one();
      if (reading_waits_) read_.notify_one();
      if (n <= 0) return;
    }
  }

  void sum_all() {
    uint32_t crc = 0;
    for (;;) {
      const piece *p;
      {
        std::unique_lock<std::mutex> hold(lock_);
        sum_.wait(hold, [this] { return summed_ < filled_ || ended_ || stopping_; });
        if (stopping_) return;
        if (summed_ == filled_) {
          // Every piece is summed: the member's end is its CRC32's check.
          if (!failed_ && zip_check_crc32(member_, crc, message_, sizeof message_) != 0)
            failed_ = true;
          checked_ = true;
          if (reading_waits_) read_.notify_one();
          return;
        }
        p = &pieces_[summed_ % PIECES];
      }
      crc =
          digest_crc32_add(crc, reinterpret_cast<const unsigned char *>(p->bytes.data()), p->size);
      std::lock_guard<std::mutex> hold(lock_);
      ++summed_;
      wake_inflating();
    }
  }

  zip_stream *zip_;
  zip_member member_;
  std::mutex lock_;
  std::condition_variable inflate_, sum_, read_;
  piece pieces_[PIECES];
  // The pieces filled, taken whole by the reading, and summed, from the
  // first: piece n is pieces_[n % PIECES].
  uint64_t filled_ = 0, taken_ = 0, summed_ = 0;
  size_t taken_bytes_ = 0; // of the piece being taken
  // The inflating has ended; the CRC32 is checked (or the inflating failed).
  bool ended_ = false, checked_ = false, failed_ = false, stopping_ = false;
  bool inflating_waits_ = false, reading_waits_ = false;
  char message_[ZIP_MESSAGE_SIZE] = "";
  std::thread inflating_, summing_;
};

// A DAT being read from a file: bare, or the one DAT a zip holds.
struct dat_file {
  std::string path;
  FILE *file = nullptr;
  std::string member; // the zip's member, "" for a bare file
  size_t size = 0;    // the text's bytes, as the file or the zip says
  zip_stream *zip = nullptr;
  std::unique_ptr<inflater> inflating;
  int error = 0;        // the errno of a failed read of the file
  size_t read = 0;      // the bytes of text read
  FILE *copy = nullptr; // a file the text is copied into as it is read, or nullptr
  int copy_error = 0;   // the errno of a failed write of the copy

  dat_file() = default;
  dat_file(const dat_file &) = delete;
  dat_file &operator=(const dat_file &) = delete;
  ~dat_file() {
    // The thread uses the zip stream and the file: it ends first.
    inflating.reset();
    zip_close(zip);
    if (file != nullptr) fclose(file);
  }
};

int file_read_at(void *context, uint64_t offset, unsigned char *out, size_t size) {
  dat_file &d = *static_cast<dat_file *>(context);
  if (host_seek(d.file, static_cast<long long>(offset)) != 0) {
    d.error = errno;
    return -1;
  }
  if (fread(out, 1, size, d.file) != size) {
    d.error = ferror(d.file) && errno != 0 ? errno : EIO;
    return -1;
  }
  return 0;
}

long read_text(void *context, char *out, size_t room) {
  dat_file &d = *static_cast<dat_file *>(context);
  long n;
  if (d.inflating) {
    n = d.inflating->take(out, room);
  } else {
    n = static_cast<long>(fread(out, 1, room, d.file));
    if (n == 0 && ferror(d.file)) {
      d.error = errno != 0 ? errno : EIO;
      return -1;
    }
  }
  if (n <= 0) return n;
  d.read += static_cast<size_t>(n);
  // The file may have grown since its size was looked at.
  if (d.read > DAT_LIMIT) {
    d.error = EFBIG;
    return -1;
  }
  if (d.copy != nullptr &&
      fwrite(out, 1, static_cast<size_t>(n), d.copy) != static_cast<size_t>(n)) {
    d.copy_error = errno != 0 ? errno : EIO;
    return -1;
  }
  return n;
}

// Returns the words of why the file of a DAT could not be read.
std::string read_failure(const dat_file &d) {
  if (d.error == EFBIG)
    return job_text("cannot read %s: larger than %d MiB, which no DAT is", d.path.c_str(),
                    static_cast<int>(DAT_LIMIT >> 20));
  return job_text("cannot read %s: %s", d.path.c_str(), read_error_text(d.error));
}

// Opens the DAT at path, the one DAT a zip holds when it is a zip, and
// starts inflating it. Returns 0, or -1 with the line that says why in *why.
int open_dat(const char *path, dat_file &d, std::string *why) {
  d.path = path;
  d.file = host_open_regular(path);
  if (d.file == nullptr) {
    d.error = errno;
    *why = read_failure(d);
    return -1;
  }
  long long size = host_file_size(d.file);
  unsigned char magic[4];
  size_t got = fread(magic, 1, sizeof magic, d.file);
  if ((got < sizeof magic && ferror(d.file)) || host_seek(d.file, 0) != 0) {
    d.error = errno != 0 ? errno : EIO;
    *why = read_failure(d);
    return -1;
  }
  if (!zip_is_archive(magic, got)) {
    d.size = size > 0 ? static_cast<size_t>(size) : 0;
    if (size > static_cast<long long>(DAT_LIMIT)) {
      d.error = EFBIG;
      *why = read_failure(d);
      return -1;
    }
    return 0;
  }
  zip_input in = {size > 0 ? static_cast<uint64_t>(size) : 0, file_read_at, &d};
  char message[ZIP_MESSAGE_SIZE];
  std::vector<zip_member> members;
  if (zip_list(in, &members, message, sizeof message) != 0) {
    *why = d.error != 0 ? read_failure(d) : job_text("cannot read %s: %s", path, message);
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
    *why = dats.empty()
               ? job_text("cannot read %s: the zip holds no DAT (no .dat or .xml file)", path)
               : job_text("cannot read %s: the zip holds %d DATs (%s): unzip it and give them one "
                          "by one",
                          path, static_cast<int>(dats.size()), names.c_str());
    return -1;
  }
  // The CRC32 is summed by a thread of the inflater's.
  d.zip = zip_open(in, *dats[0], DAT_LIMIT, ZIP_CRC32_BY_CALLER, message, sizeof message);
  if (d.zip == nullptr) {
    *why = d.error != 0 ? read_failure(d) : job_text("cannot read %s: %s", path, message);
    return -1;
  }
  d.member = dats[0]->name;
  d.size = static_cast<size_t>(dats[0]->size);
  d.inflating.reset(new inflater(d.zip, *dats[0]));
  return 0;
}

// Returns the line that says why a DAT that was opened could not be read
// to its end: the zip's damage before what the damage made of the text.
std::string read_failure(dat_file &d, int outcome, const dat_result &result) {
  if (d.inflating && outcome == DAT_PARSE_ERROR) {
    // What follows the fault is inflated still: a damaged member says so.
    char rest[PIECE];
    long n;
    do {
      n = d.inflating->take(rest, sizeof rest);
    } while (n > 0);
    if (n < 0) outcome = DAT_INPUT_ERROR;
  }
  if (outcome == DAT_PARSE_ERROR) {
    std::string where = d.member.empty() ? d.path : d.path + ", " + d.member;
    return job_text("%s: line %d: %s", where.c_str(), result.line, result.message);
  }
  if (d.error != 0) return read_failure(d);
  if (d.inflating) return job_text("cannot read %s: %s", d.path.c_str(), d.inflating->message());
  return job_text("cannot read %s: %s", d.path.c_str(), strerror(EIO));
}

// Reads the DAT at path into the index. A DAT of the data folder names the
// file it is kept as (kept, "" for another), and with checks the option
// that does without it. Returns 0, or -1 after a line.
int add_to_index(const char *path, dat_index *index, job_context &context,
                 const std::string &kept = "", bool checks = false) {
  // What a line about a DAT of the data folder adds: how to do without it.
  std::string remedy =
      kept.empty() ? ""
                   : job_remedy_words(context, job_remedy{REMEDY_KEPT_DAT, kept, checks, 0, "", 0});
  dat_file d;
  std::string why;
  if (open_dat(path, d, &why) != 0) {
    job_say(context, why + remedy);
    return -1;
  }
  dat_result result;
  int outcome = dat_index_add(*index, path, dat_input{read_text, &d, 0}, d.size, &result);
  if (outcome != DAT_NOT_FOUND) {
    job_say(context, read_failure(d, outcome, result) + remedy);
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

} // namespace

std::string dat_words(const dat_header &header, const std::string &file) {
  if (header.name[0] == '\0') return file;
  std::string words = header.name;
  if (header.version[0] != '\0') words += std::string(" (") + header.version + ")";
  return words;
}

namespace {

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
    if (add_to_index(path, &one, context, name) != 0) {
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

// The entries of a DAT as dat add counts them.
struct entry_count {
  long entries;
  long game_boy;
};

void count_entry(void *context, const dat_rom &rom) {
  entry_count &count = *static_cast<entry_count *>(context);
  ++count.entries;
  if (rom.name != nullptr && dat_game_boy_name(rom.name)) ++count.game_boy;
}

// Returns why a DAT that parses is not kept without force, "" when it is:
// it has no entries, or none of a Game Boy ROM.
std::string not_kept(const std::string &file, const entry_count &count, job_context &context) {
  std::string keeps = job_remedy_words(context, job_remedy{REMEDY_KEEP_DAT, file});
  if (count.entries == 0) return file + ": the DAT has no entries: not kept" + keeps;
  if (count.game_boy == 0)
    return job_text("%s: none of its %ld entries is a Game Boy ROM (no name ends in .gb, .gbc, "
                    ".cgb or .sgb): not kept",
                    file.c_str(), count.entries) +
           keeps;
  return "";
}

// Checks the DAT at file and keeps a copy of its text in folder, made as
// it is read, adding it to result. Returns EXIT_DONE, or the status after
// a line saying why not.
int add_one(const std::string &file, const char *folder, bool force, dat_add_result &result,
            job_context &context) {
  dat_file d;
  std::string why;
  if (open_dat(file.c_str(), d, &why) != 0) {
    job_say(context, why);
    return EXIT_USAGE;
  }
  std::string name = kept_name(file.c_str(), d);
  char target[PATH_SIZE];
  char temp[PATH_SIZE];
  if (host_join(folder, name.c_str(), target, sizeof target) != 0) {
    job_say(context, job_text("%s: the name is too long", file.c_str()));
    return EXIT_USAGE;
  }
  d.copy = host_create_beside(target, temp, sizeof temp);
  if (d.copy == nullptr) {
    job_say(context, job_text("cannot create %s: %s", target, strerror(errno)));
    return EXIT_USAGE;
  }
  dat_header header;
  dat_result parsed;
  entry_count count = {0, 0};
  int outcome = dat_read(dat_input{read_text, &d, 0}, count_entry, &count, &header, &parsed);
  FILE *copy = d.copy;
  d.copy = nullptr;
  bool written = host_commit(copy) == 0;
  int write_error = errno;
  if (d.copy_error != 0) {
    written = false;
    write_error = d.copy_error;
  }
  std::string refused;
  if (outcome != DAT_NOT_FOUND && d.copy_error == 0)
    refused = read_failure(d, outcome, parsed);
  else if (!written)
    refused = job_text("cannot write %s: %s", target, strerror(write_error));
  else if (!force)
    refused = not_kept(file, count, context);
  if (refused.empty() && host_replace(temp, target) != 0)
    refused = job_text("cannot write %s: %s", target, strerror(errno));
  if (!refused.empty()) {
    host_remove(temp);
    job_say(context, refused);
    return EXIT_USAGE;
  }
  result.added.push_back(kept_dat{target, name, dat_words(header, file), header, count.entries});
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
      if (add_to_index(path, index, context, name, true) != 0) return EXIT_USAGE;
    }
  }
  dat_index_sort(*index);
  return EXIT_DONE;
}

dat_add_result run_dat_add(const std::vector<std::string> &files, bool force,
                           job_context &context) {
  dat_add_result result = {EXIT_DONE, {}, {}};
  char folder[PATH_SIZE];
  if (dats_folder(folder, sizeof folder, context) != 0) {
    result.status = EXIT_USAGE;
  } else if (host_make_folders(folder) != 0) {
    job_say(context, job_text("cannot make the folder %s: %s", folder, strerror(errno)));
    result.status = EXIT_USAGE;
  } else {
    for (const std::string &file : files)
      result.status = worse_status(result.status, add_one(file, folder, force, result, context));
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
    job_say(context, job_text("no DAT in %s is named %s", folder, name.c_str()) +
                         job_remedy_words(context, job_remedy{REMEDY_LIST_DATS, ""}));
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
