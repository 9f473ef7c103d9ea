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

// Builds the name of the backup of the save of title: beside file, named as
// a save dump with the date and time before the extension. Returns 0, or
// -1 when the name does not fit in size bytes.
int backup_name(const char *file, const char *title, char *out, size_t size) {
  char stamp[32];
  time_t now = time(nullptr);
  tm local;
  host_local_time(now, &local);
  strftime(stamp, sizeof stamp, ".%Y%m%d-%H%M%S.sav", &local);
  size_t folder = host_folder_length(file);
  char name[PATH_SIZE];
  name_from_title(title, stamp, name, sizeof name);
  int n = snprintf(out, size, "%.*s%s", static_cast<int>(folder), file, name);
  return n >= 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

// Backs the cartridge's save (ram bytes) up beside file before a restore.
// Returns 0, or the exit status after saying why nothing will be written.
int back_up_save(verb_reader &reader, const char *file, long long ram) {
  static char backup[PATH_SIZE];
  if (backup_name(file, reader.header.title, backup, sizeof backup) != 0) {
    say("the name of a backup beside %s is too long: nothing was written", file);
    return EXIT_USAGE;
  }
  if (host_exists(backup)) {
    say("%s exists already: nothing was written", backup);
    return EXIT_USAGE;
  }
  progress shown = verb_progress(ram);
  // A short backup is kept all the same: it is all that was read of that save.
  transfer_outcome got =
      write_to_file(reader.line, backup, READER_READRAM, TRANSFER_SAVE,
                    dump_size{ram, early_end_ms(reader.port.baud)}, shown, backup);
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
  printf("Backup... %s (%lld bytes)\n", backup, got.bytes);
  return EXIT_DONE;
}

// Reads the save back after a restore of the first ram bytes of save and
// compares. Returns the exit status.
int compare_read_back(verb_reader &reader, const char *file, const std::vector<unsigned char> &save,
                      long long ram) {
  std::vector<unsigned char> back(static_cast<size_t>(ram));
  progress shown = verb_progress(ram);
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
  long long first = -1;
  long long differ =
      count_differences(save.data(), static_cast<size_t>(ram), back.data(), back.size(), &first);
  if (differ == 0) {
    puts("Verified");
    return EXIT_DONE;
  }
  if (differ == 1) {
    printf("1 byte differs, at 0x%04llX\n", first);
  } else {
    printf("%lld bytes differ, the first at 0x%04llX\n", differ, first);
  }
  return EXIT_FAILED;
}

// Decides how much of a save file of size bytes goes into a save RAM of ram
// bytes (from the header) on a cartridge of type: all of it when the sizes
// agree, the RAM's part of an emulator's save with a clock trailer, or,
// with force, the RAM's part of a longer file. Returns the bytes to send,
// or -1 after saying why the file does not fit.
long long bytes_to_write(const char *file, long long size, long long ram, int ram_code, int type,
                         bool force) {
  if (ram < 0) {
    say("the cartridge's RAM-size code %d is unknown, so the reader's save RAM size is not "
        "known: nothing was written",
        ram_code);
    return -1;
  }
  if (ram == 0) {
    say("this cartridge has no save RAM: nothing was written");
    return -1;
  }
  if (size == ram) return ram;
  // Emulators keep an MBC3's clock after the RAM: it is not the cartridge's.
  if (cartridge_has_clock(type) && (size == ram + RTC_TRAILER || size == ram + RTC_TRAILER_OLD)) {
    printf("Clock... the last %lld bytes of %s are an emulator's clock: only the first %lld go "
           "to the cartridge\n",
           size - ram, file, ram);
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
  printf("Left out... the last %lld bytes of %s: the save RAM holds %lld\n", size - ram, file, ram);
  return ram;
}

// Keeps what the reads of a dump into path give, prints its block (a
// ROM's verify block, checked against dats; a save's size and digests) and
// says what is wrong with it. Returns the exit status.
int report_dump(const part_reads &part, const std::string &path, const dat_index *dats,
                const opened_port &port) {
  bool rom = part.kind == TRANSFER_ROM;
  verify_result check = {};
  if (part.fate == PART_AGREED) {
    const bytes_read &kept = part.reads[static_cast<size_t>(part.chosen)];
    check = verify_image(path.c_str(), kept.data(), kept.size(),
                         rom ? VERIFY_AS_ROM : VERIFY_AS_SAVE, dats);
  }
  part_kept kept = keep_part(part, path, rom ? &check : nullptr, port);
  if (kept.status != EXIT_DONE) return kept.status;
  std::string reads = reads_words(part);
  if (part.fate == PART_DISAGREED) {
    printf("Reads... %s\n", reads.c_str());
    for (const std::string &file : kept.files)
      printf("Kept... %s\n", file.c_str());
    say("no two of the %zu reads agree, so none can be trusted: the connection to the cartridge "
        "is unreliable; clean its contacts, reseat it and try again (every read is kept)",
        part.reads.size());
    return EXIT_FAILED;
  }
  check.name = kept.files.front();
  print_verify_block(check, stdout);
  if (!reads.empty()) printf("Reads... %s\n", reads.c_str());
  int status = verify_status(check);
  long long got = static_cast<long long>(part.reads[static_cast<size_t>(part.chosen)].size());
  if (part.results[static_cast<size_t>(part.chosen)] == TRANSFER_SHORT) {
    say("short dump: %lld of the %lld bytes the header says came from %s, then nothing for "
        "%d s: kept as %s",
        got, part.expected, port.name.c_str(), READER_STALL_MS / 1000, check.name.c_str());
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
  opened_port opened = open_chosen_port(port);
  if (opened.status != EXIT_DONE) return opened.status;
  serial_line line(opened.index);
  verb_reader reader = {line, opened, "", {}};
  int status = finish(ask_header(reader, json ? nullptr : stdout));
  // A failed write is said once, for every verb, when the results are flushed.
  if (json && status == EXIT_DONE) (void)print_json(header_json(reader.header));
  return status;
}

int verb_dump(const port_choice &port, bool rom, const char *output, bool force,
              const dat_choice &dats, int passes) {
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
  opened_port opened = open_chosen_port(port);
  if (opened.status != EXIT_DONE) return opened.status;
  serial_line line(opened.index);
  verb_reader reader = {line, opened, "", {}};
  int status = ask_header(reader, nullptr);
  if (status != EXIT_DONE) return finish(status);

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
  return report_dump(part, path, used, opened);
}

int verb_restore(const port_choice &port, const char *file, bool yes, bool no_backup, bool force) {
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

  opened_port opened = open_chosen_port(port);
  if (opened.status != EXIT_DONE) return opened.status;
  serial_line line(opened.index);
  verb_reader reader = {line, opened, "", {}};
  int status = ask_header(reader, nullptr);
  if (status != EXIT_DONE) return finish(status);

  const header_info &header = reader.header;
  long long ram = header_dump_bytes(header, TRANSFER_RESTORE);
  long long sent = bytes_to_write(file, static_cast<long long>(save.size()), ram, header.ram_code,
                                  header.type, force);
  if (sent < 0) return finish(EXIT_USAGE);
  if (!yes && !confirmed(file, header.title)) {
    say("not confirmed: nothing was written");
    return finish(EXIT_FAILED);
  }
  if (!no_backup) {
    status = back_up_save(reader, file, ram);
    if (status != EXIT_DONE) return finish(status);
  }

  progress shown = verb_progress(sent);
  transfer_outcome got =
      write_save(line, READER_WRITERAM, save.data(), static_cast<size_t>(sent), shown);
  if (got.result != TRANSFER_DONE) return finish(transfer_failed(got, file, opened));
  printf("Written... %lld bytes of %s\n", sent, file);
  return finish(compare_read_back(reader, file, save, ram));
}
