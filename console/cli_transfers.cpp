// The verbs that talk to the reader: header, dump-rom, dump-save, restore.
// They use the menu's own exchanges and transfer loops; only what they show
// differs.
#include "cli.h"

#include "cartridge_header.h"
#include "header.h"
#include "host.h"
#include "progress.h"
#include "reader_link.h"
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

// Says why a transfer failed, naming file where it is the file's fault.
// Returns the exit status: EXIT_USAGE for a file, EXIT_FAILED for the line.
int transfer_failed(int result, const char *file) {
  const char *why = strerror(transfer_errno);
  switch (result) {
  case TRANSFER_NO_DATA:
    say("no data from the reader on %s", port_shown());
    return EXIT_FAILED;
  case TRANSFER_PORT_READ:
    say("cannot read from %s: the device is gone or in error", port_shown());
    return EXIT_FAILED;
  case TRANSFER_PORT_WRITE:
    say("cannot write to %s: the reader takes no data", port_shown());
    return EXIT_FAILED;
  case TRANSFER_FILE_CREATE:
    say("cannot create %s: %s", file, transfer_errno == EISDIR ? "not a regular file" : why);
    break;
  case TRANSFER_FILE_WRITE:
    say("cannot write %s: %s", file, why);
    break;
  case TRANSFER_FILE_OPEN:
    say("cannot open %s: %s", file, transfer_errno == EINVAL ? "not a regular file" : why);
    break;
  default:
    say("cannot read %s: %s", file, why);
    break;
  }
  return EXIT_USAGE;
}

// Asks the reader for the header and keeps its title and codes, printing
// them to out unless that is nullptr. Returns 0, or EXIT_FAILED after a line
// saying why there is none.
int ask_header(FILE *out) {
  static char reply[REPLY_SIZE];
  int n = gather_header_reply(reply);
  if (n == REPLY_NOT_SENT) return transfer_failed(TRANSFER_PORT_WRITE, nullptr);
  if (n == REPLY_READ_FAILED) return transfer_failed(TRANSFER_PORT_READ, nullptr);
  if (n == 0) {
    say("no reply from the reader on %s", port_shown());
    return EXIT_FAILED;
  }
  report_header(reply, out, 0);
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

// Asks on the terminal whether the save on the cartridge may go. Returns
// true for y or yes.
bool confirmed(const char *file) {
  fprintf(stderr,
          "Write %s into the save RAM of \"%s\"? The save on the cartridge is replaced. [y/N] ",
          file, gametitle);
  fflush(stderr);
  char answer[16] = "";
  if (fgets(answer, sizeof answer, stdin) == nullptr) return false;
  return strcmp(answer, "y\n") == 0 || strcmp(answer, "yes\n") == 0 || strcmp(answer, "Y\n") == 0;
}

// Builds the name of the backup of the cartridge's save: beside file, named
// as a save dump with the date and time before the extension. Returns 0, or
// -1 when the name does not fit in size bytes.
int backup_name(const char *file, char *out, size_t size) {
  char stamp[32];
  time_t now = time(nullptr);
  tm local;
  host_local_time(now, &local);
  strftime(stamp, sizeof stamp, ".%Y%m%d-%H%M%S.sav", &local);
  size_t folder = host_folder_length(file);
  char name[PATH_SIZE];
  name_from_title(gametitle, stamp, name, sizeof name);
  int n = snprintf(out, size, "%.*s%s", static_cast<int>(folder), file, name);
  return n >= 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

} // namespace

int verb_header(const port_choice &port) {
  int status = open_chosen_port(port);
  if (status != EXIT_DONE) return status;
  return finish(ask_header(stdout));
}

int verb_dump(const port_choice &port, int rom, const char *output, bool force) {
  if (output != nullptr && strlen(output) >= PATH_SIZE) {
    say("-o: the name is too long");
    return EXIT_USAGE;
  }
  if (output != nullptr && !force && host_exists(output)) {
    say("%s exists: --force replaces it", output);
    return EXIT_USAGE;
  }
  int status = open_chosen_port(port);
  if (status != EXIT_DONE) return status;
  status = ask_header(nullptr);
  if (status != EXIT_DONE) return finish(status);

  static char path[PATH_SIZE];
  if (output != nullptr) {
    snprintf(path, sizeof path, "%.*s", static_cast<int>(sizeof path - 1), output);
  } else {
    name_from_title(gametitle, rom ? ".gb" : ".sav", path, sizeof path);
    if (!force && host_exists(path)) {
      say("%s exists: --force replaces it", path);
      return finish(EXIT_USAGE);
    }
  }
  long long expected =
      rom ? cartridge_rom_bytes(romSizeCode) : cartridge_ram_bytes(ramSizeCode, cartridgeType);
  progress_expected = expected > 0 ? expected : 0;
  int result =
      write_to_file(path, rom ? READER_READROM : READER_READRAM, rom ? UNIT_ROM : UNIT_SAVE);
  link_closed();
  if (result != TRANSFER_DONE) return transfer_failed(result, path);

  status = EXIT_DONE;
  // The reader decides how much it sends; the header says how much it should.
  if (expected >= 0 && transfer_total != expected) {
    say("%s holds %lld bytes, but the header says %lld", path, transfer_total, expected);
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

  int status = open_chosen_port(port);
  if (status != EXIT_DONE) return status;
  status = ask_header(nullptr);
  if (status != EXIT_DONE) return finish(status);

  long long ram = cartridge_ram_bytes(ramSizeCode, cartridgeType);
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
          ramSizeCode, file);
    } else {
      say("%s holds %lld bytes, but the cartridge's save RAM holds %lld: --force writes it all "
          "the same",
          file, size, ram);
    }
    return finish(EXIT_USAGE);
  }
  if (!yes && !confirmed(file)) {
    say("not confirmed: nothing was written");
    return finish(EXIT_FAILED);
  }

  long long sent = limit >= 0 ? limit : size;
  if (!no_backup) {
    static char backup[PATH_SIZE];
    if (backup_name(file, backup, sizeof backup) != 0) {
      say("the name of a backup beside %s is too long: nothing was written", file);
      return finish(EXIT_USAGE);
    }
    if (host_exists(backup)) {
      say("%s exists already: nothing was written", backup);
      return finish(EXIT_USAGE);
    }
    progress_expected = ram > 0 ? ram : 0;
    int result = write_to_file(backup, READER_READRAM, UNIT_SAVE);
    if (result != TRANSFER_DONE) {
      transfer_failed(result, backup);
      say("the save on the cartridge could not be backed up: nothing was written");
      return finish(result == TRANSFER_FILE_CREATE || result == TRANSFER_FILE_WRITE ? EXIT_USAGE
                                                                                    : EXIT_FAILED);
    }
    // A backup that does not hold the whole save could not bring it back.
    if (ram > 0 && transfer_total != ram) {
      say("the backup %s holds %lld bytes, not the %lld of the cartridge's save RAM: nothing "
          "was written",
          backup, transfer_total, ram);
      return finish(EXIT_FAILED);
    }
    printf("Backup... %s (%lld bytes)\n", backup, transfer_total);
  }

  progress_expected = (sent + 63) / 64 * 64;
  int result = read_from_file(file, READER_WRITERAM, limit);
  if (result != TRANSFER_DONE) return finish(transfer_failed(result, file));
  printf("Written... %lld bytes of %s\n", sent, file);

  // The reader counts what it takes against its RAM: after a shorter file it
  // still waits for the rest, and would take the next command for it.
  if (ram > 0 && sent < ram) {
    say("not read back: %s is shorter than the cartridge's save RAM, so the reader may still be "
        "waiting for the rest of it",
        file);
    return finish(EXIT_DONE);
  }
  long long compared = ram > 0 && sent > ram ? ram : sent;
  std::vector<unsigned char> back(static_cast<size_t>(compared));
  progress_expected = ram > 0 ? ram : sent;
  result = read_back(file, READER_READRAM, back.data(), back.size());
  if (result != TRANSFER_DONE) {
    transfer_failed(result, file);
    say("the save could not be read back to compare");
    return finish(EXIT_FAILED);
  }
  link_closed();
  size_t got = transfer_total < compared ? static_cast<size_t>(transfer_total) : back.size();
  long long first = -1;
  long long differ =
      count_differences(save.data(), static_cast<size_t>(compared), back.data(), got, &first);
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
