// The verbs that talk to the reader: header, dump-rom, dump-save, restore.
// They use the menu's own exchanges and transfer loops; only what they show
// differs.
#include "cli.h"
#include "reader_verbs.h"

#include "cartridge_header.h"
#include "dats.h"
#include "file_name.h"
#include "header.h"
#include "host.h"
#include "json.h"
#include "parts.h"
#include "progress.h"
#include "protocol.h"
#include "say.h"
#include "session.h"
#include "transfer.h"
#include "verify.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// An emulator's clock after the save RAM: 48 bytes, or 44 from older emulators.
enum { RTC_TRAILER = 48, RTC_TRAILER_OLD = 44 };

// read_whole_file into bytes.
int read_whole_file(const char *path, std::vector<unsigned char> &bytes) {
  unsigned char *data = nullptr;
  size_t size = 0;
  if (::read_whole_file(path, &data, &size) != 0) return -1;
  bytes.assign(data, data + size);
  free(data);
  return 0;
}

// Asks on the terminal whether the save on the cartridge of title may go.
// Returns true for y or yes.
bool confirmed(const char *file, const char *title) {
  fprintf(stderr,
          "Write %s into the save RAM of \"%s\"? The save on the cartridge is replaced. [y/N] ",
          file, title);
  fflush(stderr);
  char answer[16] = "";
  if (fgets(answer, sizeof answer, stdin) == nullptr) return false;
  return strcmp(answer, "y\n") == 0 || strcmp(answer, "yes\n") == 0 || strcmp(answer, "Y\n") == 0;
}

// Builds into out the name of a backup of the save of title in folder (its
// length folder_length of path: the folder part, separator included), named
// as a save dump with the date and time before the extension. Returns 0, or
// -1 when the name does not fit in size bytes.
int backup_name(const char *folder, size_t folder_length, const char *title, char *out,
                size_t size) {
  char stamp[32];
  time_t now = time(nullptr);
  tm local;
  host_local_time(now, &local);
  strftime(stamp, sizeof stamp, ".%Y%m%d-%H%M%S.sav", &local);
  char name[PATH_SIZE];
  name_from_title(title, stamp, name, sizeof name);
  int n = snprintf(out, size, "%.*s%s", static_cast<int>(folder_length), folder, name);
  return n >= 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

// How a restore went, for the lines or the JSON document at its end.
struct restore_account {
  long long sent;      // the bytes written into the cartridge
  long long left_out;  // of a longer file, the bytes after the RAM's
  bool clock;          // what was left out is an emulator's clock
  std::string backup;  // the backup of the save it replaced, "" for none
  long long backed_up; // its bytes
  bool written;        // the save went out
  bool read_back;      // it was read back whole
  long long differ;    // the bytes that differ, read back
  long long first;     // the first of them, -1 when none
};

// Backs the cartridge's save (ram bytes) up into path. Returns
// TRANSFER_DONE with the bytes, or what failed (said unless it is the
// file's: the caller may try another place).
transfer_outcome back_up_into(verb_reader &reader, const char *path, long long ram) {
  progress shown = verb_progress(ram, "backup");
  // A short backup is kept all the same: it is all that was read of that save.
  return write_to_file(reader.line, path, READER_READRAM, TRANSFER_SAVE,
                       dump_size{ram, early_end_ms(reader.port.baud)}, shown, path);
}

// Backs the cartridge's save (ram bytes) up before a restore: beside file,
// or in the program's data folder when that folder cannot take it. Returns
// 0 with the backup in account, or the exit status after saying why
// nothing will be written.
int back_up_save(verb_reader &reader, const char *file, long long ram, restore_account &account) {
  static char backup[PATH_SIZE];
  if (backup_name(file, host_folder_length(file), reader.header.title, backup, sizeof backup) !=
      0) {
    say("the name of a backup beside %s is too long: nothing was written", file);
    return EXIT_USAGE;
  }
  if (host_exists(backup)) {
    say("%s exists already: nothing was written", backup);
    return EXIT_USAGE;
  }
  transfer_outcome got = back_up_into(reader, backup, ram);
  if (got.result == TRANSFER_FILE_CREATE || got.result == TRANSFER_FILE_WRITE) {
    // A folder that may not be written, or a full disk: the data folder may take it.
    say("cannot back the save up beside %s: %s", file, strerror(got.error));
    char data[PATH_SIZE], folder[PATH_SIZE];
    if (host_data_folder(data, sizeof data) != 0 ||
        host_join(data, "backups", folder, sizeof folder) != 0 || host_make_folders(folder) != 0 ||
        host_join(folder, "", data, sizeof data) != 0 ||
        backup_name(data, strlen(data), reader.header.title, backup, sizeof backup) != 0) {
      say("there is no place to back the save up either: nothing was written (--no-backup "
          "writes without a backup)");
      return EXIT_FAILED;
    }
    got = back_up_into(reader, backup, ram);
  }
  if (got.result == TRANSFER_SHORT) {
    say("the backup %s holds %lld bytes, not the %lld of the cartridge's save RAM: nothing "
        "was written",
        backup, got.bytes, ram);
    return EXIT_FAILED;
  }
  if (got.result != TRANSFER_DONE) {
    int status = transfer_failed(got, backup, reader.port);
    say("the save on the cartridge could not be backed up: nothing was written");
    return status;
  }
  // More than the RAM holds is not the cartridge's save either.
  if (got.bytes != ram) {
    say("the backup %s holds %lld bytes, not the %lld of the cartridge's save RAM: nothing "
        "was written",
        backup, got.bytes, ram);
    return EXIT_FAILED;
  }
  account.backup = backup;
  account.backed_up = got.bytes;
  return EXIT_DONE;
}

// Reads the save back after a restore of the first ram bytes of save and
// compares, into account. Returns the exit status.
int compare_read_back(verb_reader &reader, const char *file, const std::vector<unsigned char> &save,
                      long long ram, restore_account &account) {
  std::vector<unsigned char> back(static_cast<size_t>(ram));
  progress shown = verb_progress(ram, "read-back");
  transfer_outcome got = read_back(reader.line, READER_READRAM, back.data(), back.size(),
                                   early_end_ms(reader.port.baud), shown);
  if (got.result == TRANSFER_SHORT) {
    say("the save could not be read back whole: %lld of %lld bytes", got.bytes, ram);
    return EXIT_FAILED;
  }
  if (got.result != TRANSFER_DONE) {
    transfer_failed(got, file, reader.port);
    say("the save could not be read back to compare");
    return EXIT_FAILED;
  }
  account.read_back = true;
  account.differ = count_differences(save.data(), static_cast<size_t>(ram), back.data(),
                                     back.size(), &account.first);
  return account.differ == 0 ? EXIT_DONE : EXIT_FAILED;
}

// Decides how much of a save file of size bytes goes into a save RAM of ram
// bytes (from the header) on a cartridge of type: all of it when the sizes
// agree, the RAM's part of an emulator's save with a clock trailer, or,
// with force, the RAM's part of a longer file. Returns the bytes to send
// (with what is left out in account), or -1 after saying why the file does
// not fit.
long long bytes_to_write(const char *file, long long size, long long ram, int type, bool force,
                         restore_account &account) {
  if (ram <= 0) {
    say("this cartridge has no save RAM: nothing was written");
    return -1;
  }
  account.left_out = size > ram ? size - ram : 0;
  if (size == ram) return ram;
  // Emulators keep an MBC3's clock after the RAM: it is not the cartridge's.
  if (cartridge_has_clock(type) && (size == ram + RTC_TRAILER || size == ram + RTC_TRAILER_OLD)) {
    account.clock = true;
    return ram;
  }
  if (size < ram) {
    say("%s holds %lld bytes, but the cartridge's save RAM holds %lld, and the reader takes "
        "exactly that many: nothing was written",
        file, size, ram);
    return -1;
  }
  if (!force) {
    say("%s holds %lld bytes, but the cartridge's save RAM holds %lld: --force writes its first "
        "%lld bytes",
        file, size, ram, ram);
    return -1;
  }
  return ram;
}

// Prints what a restore of file did, as lines or, with json, one document.
void print_restore(const restore_account &a, const char *file, bool json) {
  if (json) {
    nlohmann::json differ = a.read_back
                                ? nlohmann::json{{"count", a.differ},
                                                 {"first", a.first >= 0 ? nlohmann::json(a.first)
                                                                        : nlohmann::json(nullptr)}}
                                : nlohmann::json(nullptr);
    // A failed write is said once, for every verb, when the results are flushed.
    (void)print_json(
        {{"file", file},
         {"backup", a.backup.empty() ? nlohmann::json(nullptr) : nlohmann::json(a.backup)},
         {"written", a.written ? nlohmann::json(a.sent) : nlohmann::json(nullptr)},
         {"left_out", a.left_out},
         {"clock", a.clock},
         {"verified", a.read_back && a.differ == 0},
         {"differences", differ}});
    return;
  }
  if (a.clock) {
    printf("Clock... the last %lld bytes of %s are an emulator's clock: only the first %lld go "
           "to the cartridge\n",
           a.left_out, file, a.sent);
  } else if (a.left_out > 0) {
    printf("Left out... the last %lld bytes of %s: the save RAM holds %lld\n", a.left_out, file,
           a.sent);
  }
  if (!a.backup.empty()) printf("Backup... %s (%lld bytes)\n", a.backup.c_str(), a.backed_up);
  if (a.written) printf("Written... %lld bytes of %s\n", a.sent, file);
  if (!a.read_back) return;
  if (a.differ == 0) {
    puts("Verified");
  } else if (a.differ == 1) {
    printf("1 byte differs, at 0x%04llX\n", a.first);
  } else {
    printf("%lld bytes differ, the first at 0x%04llX\n", a.differ, a.first);
  }
}

// Keeps what the reads of a dump into path give, prints its block (a
// ROM's verify block, checked against dats; a save's size and digests), or
// with json one document, and says what is wrong with it. Returns the exit
// status.
int report_dump(const part_reads &part, const std::string &path, const dat_index *dats,
                const verb_reader &reader, bool json) {
  bool rom = part.kind == TRANSFER_ROM;
  verify_result check = {};
  if (part.fate == PART_AGREED) {
    const bytes_read &kept = part.reads[static_cast<size_t>(part.chosen)];
    check = verify_image(path.c_str(), kept.data(), kept.size(),
                         rom ? VERIFY_AS_ROM : VERIFY_AS_SAVE, dats);
  }
  part_kept kept = keep_part(part, path, rom ? &check : nullptr, reader.port);
  if (kept.status != EXIT_DONE) return kept.status;
  if (part.fate == PART_AGREED) check.name = kept.files.front();
  if (json) {
    // A failed write is said once, for every verb, when the results are flushed.
    (void)print_json(
        {{"port", reader.port.name},
         {"rate", reader.port.baud},
         {"header", header_json(reader.header)},
         {"dump", part_json(part, kept, part.fate == PART_AGREED ? &check : nullptr)}});
  }
  std::string reads = reads_words(part);
  if (part.fate == PART_DISAGREED) {
    if (!json) {
      printf("Reads... %s\n", reads.c_str());
      for (const std::string &file : kept.files)
        printf("Kept... %s\n", file.c_str());
    }
    say("no two of the %d reads agree, so none can be trusted: the connection to the cartridge "
        "is unreliable; clean its contacts, reseat it and try again (every read is kept)",
        static_cast<int>(part.reads.size()));
    return EXIT_FAILED;
  }
  if (!json) {
    print_verify_block(check, stdout);
    if (!reads.empty()) printf("Reads... %s\n", reads.c_str());
  }
  int status = verify_status(check);
  long long got = static_cast<long long>(part.reads[static_cast<size_t>(part.chosen)].size());
  if (part.results[static_cast<size_t>(part.chosen)] == TRANSFER_SHORT) {
    say("short dump: %lld of the %lld bytes the header says came from %s, then nothing for "
        "%d s: kept as %s",
        got, part.expected, reader.port.name.c_str(), READER_STALL_MS / 1000, check.name.c_str());
    status = EXIT_FAILED;
  } else if (kept.bad) {
    say("a bad dump does not replace a file: kept as %s", check.name.c_str());
    status = EXIT_FAILED;
  } else if (part.expected >= 0 && got != part.expected) {
    // Longer than the header says is kept (some cartridges are), and said.
    say("%s holds %lld bytes, but the header says %lld", check.name.c_str(), got, part.expected);
    status = EXIT_FAILED;
  }
  return status;
}

} // namespace

int verb_header(const port_choice &port, bool json) {
  verb_reader reader;
  int status = open_reader(reader, port, json ? nullptr : stdout);
  if (status == EXIT_DONE) status = finish(EXIT_DONE);
  // A failed write is said once, for every verb, when the results are flushed.
  if (json && status == EXIT_DONE) (void)print_json(header_json(reader.header));
  return status;
}

int verb_dump(const port_choice &port, bool rom, const char *output, bool force,
              const dat_choice &dats, int passes, bool json) {
  if (output != nullptr && strlen(output) >= PATH_SIZE) {
    say("-o: the name is too long");
    return EXIT_USAGE;
  }
  if (output != nullptr && !force && host_exists(output)) {
    say("%s exists: --force replaces it", output);
    return EXIT_USAGE;
  }
  // The DATs are read before the reader is asked for anything.
  dat_index index;
  if (rom && load_dats(dats, &index) != EXIT_DONE) return EXIT_USAGE;
  const dat_index *used = index.dats.empty() ? nullptr : &index;
  verb_reader reader;
  int status = open_reader(reader, port, nullptr);
  if (status != EXIT_DONE) return status;
  const opened_port &opened = reader.port;

  std::string path;
  if (output != nullptr) {
    path = output;
  } else {
    char name[PATH_SIZE];
    name_from_title(reader.header.title, rom ? ".gb" : ".sav", name, sizeof name);
    path = name;
    if (!force && host_exists(name)) {
      say("%s exists: --force replaces it", name);
      return finish(EXIT_USAGE);
    }
  }
  // A folder, FIFO or device by that name is not replaced by a dump.
  if (host_is_irregular(path.c_str())) {
    say("cannot create %s: not a regular file", path.c_str());
    return finish(EXIT_USAGE);
  }
  transfer_kind kind = rom ? TRANSFER_ROM : TRANSFER_SAVE;
  long long expected = header_dump_bytes(reader.header, kind);
  if (!rom && expected == 0) {
    say("this cartridge has no save RAM: there is nothing to dump");
    return finish(EXIT_FAILED);
  }
  part_reads part = read_part(reader, kind, passes, used);
  link_closed();
  if (part.fate == PART_FAILED) return transfer_failed(part.failure, path.c_str(), opened);
  return report_dump(part, path, used, reader, json);
}

int verb_restore(const port_choice &port, const char *file, bool yes, bool no_backup, bool force,
                 bool json) {
  // The question is asked on standard error and answered on standard input:
  // where either is no terminal, nobody would see it or answer it.
  if (!yes && !(host_is_terminal(stdin) && host_is_terminal(stderr))) {
    say("restore replaces the save on the cartridge: give --yes, or run it on a terminal to be "
        "asked");
    return EXIT_USAGE;
  }
  std::vector<unsigned char> save;
  if (read_whole_file(file, save) != 0) {
    say("cannot read %s: %s", file, errno == EINVAL ? "not a regular file" : strerror(errno));
    return EXIT_USAGE;
  }

  verb_reader reader;
  int status = open_reader(reader, port, nullptr);
  if (status != EXIT_DONE) return status;
  const opened_port &opened = reader.port;

  const header_info &header = reader.header;
  long long ram = header_dump_bytes(header, TRANSFER_RESTORE);
  restore_account account = {0, 0, false, "", 0, false, false, 0, -1};
  account.sent =
      bytes_to_write(file, static_cast<long long>(save.size()), ram, header.type, force, account);
  if (account.sent < 0) return finish(EXIT_USAGE);
  if (!yes && !confirmed(file, header.title)) {
    say("not confirmed: nothing was written");
    return finish(EXIT_FAILED);
  }
  if (!no_backup) status = back_up_save(reader, file, ram, account);
  if (status == EXIT_DONE) {
    progress shown = verb_progress(account.sent, "write");
    transfer_outcome got = write_save(reader.line, READER_WRITERAM, save.data(),
                                      static_cast<size_t>(account.sent), shown);
    account.written = got.result == TRANSFER_DONE;
    status = account.written ? compare_read_back(reader, file, save, ram, account)
                             : transfer_failed(got, file, opened);
  }
  finish(status);
  if (account.written || json) print_restore(account, file, json);
  return status;
}
