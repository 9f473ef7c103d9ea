// The verbs that talk to the reader: header, dump-rom, dump-save, restore.
// They use the menu's own exchanges and transfer loops; only what they show
// differs.
#include "cli.h"

#include "cartridge_header.h"
#include "file_name.h"
#include "header.h"
#include "host.h"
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

enum { PATH_SIZE = 4096, RTC_TRAILER = 48 };

// A verb's reader: the line on the port it opened, and the header it read.
struct verb_reader {
  reader_line &line;
  const opened_port &port;
  char reply[REPLY_SIZE];
  header_info header;
};

// Returns the display of a transfer of expected bytes (0: unknown), the
// step of a verb it is or nullptr: the progress line when standard error is
// a terminal, else nothing.
progress verb_progress(long long expected, const char *step) {
  progress shown =
      progress_shown(host_is_terminal(stderr) ? PROGRESS_LINE : PROGRESS_NONE, expected);
  shown.step = step;
  return shown;
}

// Says why a transfer on port failed, naming file where it is the file's
// fault. Returns the exit status: EXIT_USAGE for a file, EXIT_FAILED for
// the line.
int transfer_failed(const transfer_outcome &got, const char *file, const opened_port &port) {
  const char *why = strerror(got.error);
  switch (got.result) {
  case TRANSFER_DONE:
    return EXIT_DONE;
  case TRANSFER_NO_DATA:
    say("no data from the reader on %s", port.name.c_str());
    return EXIT_FAILED;
  case TRANSFER_PORT_READ:
    say("cannot read from %s: the device is gone or in error", port.name.c_str());
    return EXIT_FAILED;
  case TRANSFER_PORT_WRITE:
    say("cannot write to %s: the reader takes no data", port.name.c_str());
    return EXIT_FAILED;
  case TRANSFER_FILE_CREATE:
    say("cannot create %s: %s", file, got.error == EISDIR ? "not a regular file" : why);
    break;
  case TRANSFER_FILE_WRITE:
    say("cannot write %s: %s", file, why);
    break;
  case TRANSFER_FILE_OPEN:
    say("cannot open %s: %s", file, got.error == EINVAL ? "not a regular file" : why);
    break;
  case TRANSFER_FILE_READ:
    say("cannot read %s: %s", file, why);
    break;
  }
  return EXIT_USAGE;
}

// Asks the reader for the header and keeps it in reader, printing its lines
// to out unless that is nullptr. Returns 0, or EXIT_FAILED after a line
// saying why there is none.
int ask_header(verb_reader &reader, FILE *out) {
  transfer_outcome got = gather_header_reply(reader.line, reader.port.baud, reader.reply);
  if (got.result != TRANSFER_DONE) return transfer_failed(got, nullptr, reader.port);
  if (got.bytes == 0) {
    say("no reply from the reader on %s", reader.port.name.c_str());
    return EXIT_FAILED;
  }
  reader.header = parse_header_reply(reader.reply);
  if (out != nullptr) write_header_report(out, reader.header, false);
  return EXIT_DONE;
}

// read_whole_file into bytes.
int read_whole_file(const char *path, std::vector<unsigned char> &bytes) {
  unsigned char *data = nullptr;
  size_t size = 0;
  if (::read_whole_file(path, &data, &size) != 0) return -1;
  bytes.assign(data, data + size);
  free(data);
  return 0;
}

// The verbs end here: the port is closed and the status passed on.
int finish(int status) {
  link_closed();
  return status;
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

// Backs the cartridge's save (ram bytes, or fewer or more when unknown) up
// beside file before a restore. Returns 0, or the exit status after saying
// why nothing will be written.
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
  progress shown = verb_progress(ram, "backup");
  transfer_outcome got = write_to_file(reader.line, backup, READER_READRAM, TRANSFER_SAVE, shown);
  if (got.result != TRANSFER_DONE) {
    transfer_failed(got, backup, reader.port);
    say("the save on the cartridge could not be backed up: nothing was written");
    bool file_fault = got.result == TRANSFER_FILE_CREATE || got.result == TRANSFER_FILE_WRITE;
    return file_fault ? EXIT_USAGE : EXIT_FAILED;
  }
  // A backup that does not hold the whole save could not bring it back.
  if (ram > 0 && got.bytes != ram) {
    say("the backup %s holds %lld bytes, not the %lld of the cartridge's save RAM: nothing "
        "was written",
        backup, got.bytes, ram);
    return EXIT_FAILED;
  }
  printf("Backup... %s (%lld bytes)\n", backup, got.bytes);
  return EXIT_DONE;
}

// Reads the save back after a restore of sent bytes of save (ram bytes on
// the cartridge) and compares. Returns the exit status.
int compare_read_back(verb_reader &reader, const char *file, const std::vector<unsigned char> &save,
                      long long sent, long long ram) {
  long long compared = ram > 0 && sent > ram ? ram : sent;
  std::vector<unsigned char> back(static_cast<size_t>(compared));
  progress shown = verb_progress(ram > 0 ? ram : sent, "read-back");
  transfer_outcome got =
      read_back(reader.line, file, READER_READRAM, back.data(), back.size(), shown);
  if (got.result != TRANSFER_DONE) {
    transfer_failed(got, file, reader.port);
    say("the save could not be read back to compare");
    return EXIT_FAILED;
  }
  size_t kept = got.bytes < compared ? static_cast<size_t>(got.bytes) : back.size();
  long long first = -1;
  long long differ =
      count_differences(save.data(), static_cast<size_t>(compared), back.data(), kept, &first);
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

} // namespace

int verb_header(const port_choice &port) {
  opened_port opened = open_chosen_port(port);
  if (opened.status != EXIT_DONE) return opened.status;
  serial_line line(opened.index);
  verb_reader reader = {line, opened, "", {}};
  return finish(ask_header(reader, stdout));
}

int verb_dump(const port_choice &port, bool rom, const char *output, bool force) {
  if (output != nullptr && strlen(output) >= PATH_SIZE) {
    say("-o: the name is too long");
    return EXIT_USAGE;
  }
  if (output != nullptr && !force && host_exists(output)) {
    say("%s exists: --force replaces it", output);
    return EXIT_USAGE;
  }
  opened_port opened = open_chosen_port(port);
  if (opened.status != EXIT_DONE) return opened.status;
  serial_line line(opened.index);
  verb_reader reader = {line, opened, "", {}};
  int status = ask_header(reader, nullptr);
  if (status != EXIT_DONE) return finish(status);

  static char path[PATH_SIZE];
  if (output != nullptr) {
    snprintf(path, sizeof path, "%.*s", static_cast<int>(sizeof path - 1), output);
  } else {
    name_from_title(reader.header.title, rom ? ".gb" : ".sav", path, sizeof path);
    if (!force && host_exists(path)) {
      say("%s exists: --force replaces it", path);
      return finish(EXIT_USAGE);
    }
  }
  const header_info &header = reader.header;
  long long expected = rom ? cartridge_rom_bytes(header.rom_code)
                           : cartridge_ram_bytes(header.ram_code, header.type);
  progress shown = verb_progress(expected, nullptr);
  transfer_outcome got = write_to_file(line, path, rom ? READER_READROM : READER_READRAM,
                                       rom ? TRANSFER_ROM : TRANSFER_SAVE, shown);
  link_closed();
  if (got.result != TRANSFER_DONE) return transfer_failed(got, path, opened);

  status = EXIT_DONE;
  // The reader decides how much it sends; the header says how much it should.
  if (expected >= 0 && got.bytes != expected) {
    say("%s holds %lld bytes, but the header says %lld", path, got.bytes, expected);
    status = EXIT_FAILED;
  }
  const char *paths[] = {path};
  int checked = rom ? verify_files(paths, 1, nullptr) : verify_save_file(path);
  return checked > status ? checked : status;
}

int verb_restore(const port_choice &port, const char *file, bool yes, bool no_backup, bool force) {
  if (!yes && !host_is_terminal(stdin)) {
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
  long long ram = cartridge_ram_bytes(header.ram_code, header.type);
  long long size = static_cast<long long>(save.size());
  long long limit = -1;
  if (ram > 0 && size == ram + RTC_TRAILER) {
    // Emulators keep an MBC3's clock after the RAM: it is not the cartridge's.
    limit = ram;
    printf("Clock... the last %d bytes of %s are an emulator's clock: only the first %lld go "
           "to the cartridge\n",
           RTC_TRAILER, file, ram);
  } else if (size != ram && !force) {
    if (ram < 0) {
      say("the cartridge's RAM-size code %d is unknown: --force writes %s all the same",
          header.ram_code, file);
    } else {
      say("%s holds %lld bytes, but the cartridge's save RAM holds %lld: --force writes it all "
          "the same",
          file, size, ram);
    }
    return finish(EXIT_USAGE);
  }
  if (!yes && !confirmed(file, header.title)) {
    say("not confirmed: nothing was written");
    return finish(EXIT_FAILED);
  }

  long long sent = limit >= 0 ? limit : size;
  if (!no_backup) {
    status = back_up_save(reader, file, ram);
    if (status != EXIT_DONE) return finish(status);
  }

  progress shown =
      verb_progress((sent + RESTORE_BLOCK - 1) / RESTORE_BLOCK * RESTORE_BLOCK, "write");
  transfer_outcome got = read_from_file(line, file, READER_WRITERAM, limit, shown);
  if (got.result != TRANSFER_DONE) return finish(transfer_failed(got, file, opened));
  printf("Written... %lld bytes of %s\n", sent, file);

  // The reader counts what it takes against its RAM: after a shorter file it
  // still waits for the rest, and would take the next command for it.
  if (ram > 0 && sent < ram) {
    say("not read back: %s is shorter than the cartridge's save RAM, so the reader may still be "
        "waiting for the rest of it",
        file);
    return finish(EXIT_DONE);
  }
  return finish(compare_read_back(reader, file, save, sent, ram));
}
