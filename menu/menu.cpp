// SPDX-License-Identifier: MIT
// Start-up, the menu loop and the dialogue of each action.
#include "menu.h"

#include "collection_jobs.h"
#include "file_name.h"
#include "header.h"
#include "host.h"
#include "line.h"
#include "progress.h"
#include "protocol.h"
#include "rs232.h"
#include "session.h"
#include "settings.h"
#include "transfer.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

// The menu's progress: a "#" for every chunk received or block sent, and a
// size mark now and then, on standard output as they happen.
class menu_marks : public transfer_watch {
public:
  void begin(transfer_kind kind) override {
    kind_ = kind;
    next_mark_ = 1;
  }

  void step(long long total) override {
    printf("#");
    long long mark = kind_ == TRANSFER_RESTORE ? restore_mark(total, &next_mark_)
                                               : dump_mark(total, kind_, &next_mark_);
    if (mark >= 0) printf("%lldK", mark);
    fflush(stdout);
  }

private:
  transfer_kind kind_ = TRANSFER_ROM;
  long long next_mark_ = 1;
};

// Says a line on standard error, as the command line says its failures.
void tell(const std::string &line) {
  (void)fflush(stdout);
  (void)fprintf(stderr, "tollenbrix: %s\n", line.c_str());
}

// What the menu works with between two choices.
struct menu_session {
  reader_line &line;
  int baud;
  bool header_read;   // a header reply with a title came in this run
  header_info header; // the last one: its title names the files, its codes give the sizes
};

// Prints what a dump's or a restore's outcome means for the file filename:
// "\nFinished", or why it failed. expected is the size the header gave.
void report_transfer(const transfer_outcome &got, const char *filename, long long expected) {
  switch (got.result) {
  case TRANSFER_DONE:
    puts("\nFinished");
    break;
  case TRANSFER_NO_DATA:
    puts("\nNo data from the reader");
    break;
  case TRANSFER_SHORT:
    printf("\nShort dump: %lld of %lld bytes\n", got.bytes, expected);
    break;
  case TRANSFER_TOO_LONG:
    printf("\nToo much data from the reader: more than %lld bytes\n", dump_cap(expected));
    break;
  case TRANSFER_PORT_READ:
    puts("\nCan not read from comport");
    break;
  case TRANSFER_PORT_WRITE:
    puts("\nCan not write to comport");
    break;
  case TRANSFER_FILE_CREATE:
    printf("\nCan not create file %s\n", filename);
    break;
  case TRANSFER_FILE_WRITE:
    printf("\nCan not write file %s\n", filename);
    break;
  case TRANSFER_FILE_OPEN:
    printf("\nCan not open file %s\n", filename);
    break;
  case TRANSFER_FILE_READ:
    printf("\nCan not read file %s\n", filename);
    break;
  case TRANSFER_FILE_SHORT:
    puts("\nSave file is smaller than the cartridge's RAM");
    break;
  case TRANSFER_CANCELLED:
    // The menu's marks never ask a transfer to stop: an interruption ends the program.
    puts("\nInterrupted");
    break;
  case TRANSFER_NOT_QUIET:
    printf("\nThe reader did not stop sending within %d s\n", READER_STALL_MS / 1000);
    break;
  }
}

// Records a dump that wrote filename into the collection's catalogue.
// What the catalogue says (it could not be updated) is told beside the
// dialogue, to the person at the console.
void record(const menu_session &menu, const char *filename, transfer_kind kind,
            const std::string &moved_to) {
  job_events quiet;
  std::atomic<bool> never(false);
  job_context context{quiet, never, {}};
  record_menu_dump(menu_dump{filename, kind == TRANSFER_ROM,
                             menu.header_read ? &menu.header : nullptr, moved_to},
                   context);
  if (!host_is_terminal(stderr)) return;
  for (const std::string &line : context.said)
    tell(line);
}

// After a dump that brought too much, drops what still comes, for at most
// the stall limit, so that the next command's reply is its own; says so
// when the line never falls quiet.
void settle_after(menu_session &menu, const transfer_outcome &got) {
  if (got.result != TRANSFER_TOO_LONG) return;
  transfer_outcome drained = drain_line(menu.line, READER_SILENCE_MS, READER_STALL_MS, LLONG_MAX);
  if (drained.result != TRANSFER_DONE) report_transfer(drained, "", 0);
}

// The menu's header report. A reply without a title forgets the header
// before it, so that a cartridge swapped since is never named after it.
void read_header(menu_session &menu) {
  static char reply[REPLY_SIZE];
  menu.header_read = false;
  transfer_outcome got = gather_header_reply(menu.line, menu.baud, reply);
  if (got.result == TRANSFER_PORT_WRITE) {
    puts("\nCan not write to comport");
  } else if (got.result == TRANSFER_PORT_READ) {
    puts("\nCan not read from comport");
  } else if (got.bytes == 0) {
    puts("\nNo data from the reader");
  } else {
    header_info header = parse_header_reply(reply);
    write_header_report(stdout, header, true);
    menu.header_read = header.lines > 0;
    menu.header = header;
  }
}

// Builds into filename the name of the title's file of the extension: the
// title of the header read, or none.
void menu_file_name(const menu_session &menu, const char *extension, char *filename, size_t size) {
  name_from_title(menu.header_read ? menu.header.title : "", extension, filename, size);
}

// A dump of what ("ROM" or "RAM") into the title's file of the extension,
// as long as the header says when it read one. A save that replaces one
// whose bytes differ keeps that one beside it, named with the date and time.
void dump(menu_session &menu, const char *what, const char *extension, const char *command,
          transfer_kind kind) {
  char filename[FILENAME_SIZE];
  menu_file_name(menu, extension, filename, sizeof filename);
  printf("\nDumping %s to %s... ", what, filename);
  long long expected = menu.header_read ? header_dump_bytes(menu.header, kind) : -1;
  menu_marks shown;
  // The menu keeps the silence at the end of every dump.
  dump_size size = {expected, 0};
  std::string earlier = kind == TRANSFER_SAVE ? free_stamped_path(filename, time(nullptr)) : "";
  bool kept = false;
  transfer_outcome got = write_to_file(menu.line, filename, command, kind, size, shown, nullptr,
                                       earlier.empty() ? nullptr : earlier.c_str(), &kept);
  report_transfer(got, filename, expected);
  // The dialogue stays as it was: the person at the console is told beside it.
  if (kept && host_is_terminal(stderr))
    tell(std::string("the earlier ") + filename + " differed: kept as " + earlier);
  if (got.result == TRANSFER_DONE || got.result == TRANSFER_SHORT)
    record(menu, filename, kind, kept ? earlier : "");
  settle_after(menu, got);
}

// Writes the title's save file into the cartridge's save RAM, after asking:
// exactly as many bytes as the RAM holds, which only a header tells.
void restore_save(menu_session &menu) {
  if (!menu.header_read) {
    puts("\nRead the header first (option 0): it tells how large the save RAM is");
    return;
  }
  long long ram = header_dump_bytes(menu.header, TRANSFER_RESTORE);
  if (ram <= 0) {
    puts("\nThis cartridge has no save RAM");
    return;
  }
  char filename[FILENAME_SIZE];
  menu_file_name(menu, ".sav", filename, sizeof filename);
  printf("\nGoing to write to RAM from %s...", filename);
  printf("\n*** This will erase the save game from your Gameboy Cartridge ***");
  printf("\nPress y to continue or any other key to abort.");
  printf("\n>");
  // The end of input is no answer: it declines, as any key but y does.
  if ((read_one_letter() & 0xFF) != 'y') {
    puts("\nAborted");
    return;
  }
  printf("\nWriting to RAM from %s... ", filename);
  menu_marks shown;
  transfer_outcome got =
      read_from_file(menu.line, filename, READER_WRITERAM, static_cast<size_t>(ram), shown);
  report_transfer(got, filename, ram);
}

} // namespace

int read_one_letter() {
  int first = getchar();
  // The rest of the line, its line feed included, never reaches a later
  // prompt. An empty line has nothing more to consume.
  if (first == '\n' || first == EOF) return first;
  int c;
  do {
    c = getchar();
  } while (c != '\n' && c != EOF);
  return first;
}

int run_menu() {
  // Prompts and transfer messages must show before the program waits, also
  // when the output is a pipe or a file.
  setvbuf(stdout, nullptr, _IONBF, 0);
  link_end_on_interrupt();

  settings config = read_config(CONFIG_FILE);
  puts("Tollenbrix v1.7 by Morvaquintelo");
  puts("################################\n");
  printf("Opening COM PORT %d at %d baud...\n\n", config.port + 1, config.baud);
  int opened = RS232_OpenComport(config.port, config.baud);
  if (opened != 0) {
    puts(RS232_ErrorText(opened));
    puts("Can not open comport");
    // Why, for the person at the console; what scripts and logs read stays as it was.
    if (host_is_terminal(stderr)) tell(std::string("cannot open ") + RS232_OpenFailure());
    return 0;
  }
  if (host_is_terminal(stderr)) {
    std::string rate = line_rate_note(config.port, RS232_DeviceName(config.port), config.baud);
    if (!rate.empty()) tell(rate);
  }
  link_opened(config.port);
  serial_line line(config.port);
  menu_session menu = {line, config.baud, false, {}};

  for (;;) {
    puts("\nSelect an option below\n0. Read Header\n1. Dump ROM\n2. Save RAM\n3. Write "
         "RAM\n4. Exit");
    printf(">");
    int choice = read_one_letter();
    // At the end of input nothing more can be chosen: leave as Exit does.
    if (choice == EOF) choice = '4';
    switch (choice & 0xFF) {
    case '0':
      read_header(menu);
      break;
    case '1':
      dump(menu, "ROM", ".gb", READER_READROM, TRANSFER_ROM);
      break;
    case '2':
      dump(menu, "RAM", ".sav", READER_READRAM, TRANSFER_SAVE);
      break;
    case '3':
      restore_save(menu);
      break;
    case '4':
      link_closed();
      return 0;
    default:
      puts("\nOption not recognised, please try again.");
      break;
    }
  }
}
