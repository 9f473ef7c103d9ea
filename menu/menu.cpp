// SPDX-License-Identifier: MIT
// Start-up, the menu loop and the dialogue of each action.
#include "menu.h"

#include "collection_jobs.h"
#include "file_name.h"
#include "header.h"
#include "host.h"
#include "progress.h"
#include "protocol.h"
#include "reader.h"
#include "rs232.h"
#include "session.h"
#include "settings.h"
#include "transfer.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

// Says a line on standard error, as the command line says its failures.
void tell(const std::string &line) {
  (void)fflush(stdout);
  (void)fprintf(stderr, "tollenbrix: %s\n", line.c_str());
}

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

  // The rest of an earlier dump is waited out before the menu asks
  // anything. The dialogue stays as it was: the person at the console is
  // told beside it, once, as the wait begins.
  void draining(const drain_progress &progress) override {
    if (told_ || progress.ended || !host_is_terminal(stderr)) return;
    told_ = true;
    tell("waiting for the reader to finish sending an earlier dump");
  }

private:
  transfer_kind kind_ = TRANSFER_ROM;
  long long next_mark_ = 1;
  bool told_ = false;
};

// What the menu works with between two choices.
struct menu_session {
  cartridge_reader &reader;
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
  quiet_watch none;
  transfer_outcome drained = menu.reader.drain(none);
  if (drained.result != TRANSFER_DONE) report_transfer(drained, "", 0);
}

// The menu's header report. A reply without a title forgets the header
// before it, so that a cartridge swapped since is never named after it.
void read_header(menu_session &menu) {
  menu.header_read = false;
  menu_marks shown;
  header_read r = menu.reader.read_header(shown);
  const transfer_outcome &got = r.got;
  if (got.result == TRANSFER_PORT_WRITE) {
    puts("\nCan not write to comport");
  } else if (got.result == TRANSFER_PORT_READ) {
    puts("\nCan not read from comport");
  } else if (got.bytes == 0) {
    puts("\nNo data from the reader");
  } else {
    const header_info &header = r.header;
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
void dump(menu_session &menu, const char *what, const char *extension, transfer_kind kind) {
  char filename[FILENAME_SIZE];
  menu_file_name(menu, extension, filename, sizeof filename);
  printf("\nDumping %s to %s... ", what, filename);
  long long expected = menu.header_read ? header_dump_bytes(menu.header, kind) : -1;
  menu_marks shown;
  std::string earlier = kind == TRANSFER_SAVE ? free_stamped_path(filename, time(nullptr)) : "";
  bool kept = false;
  dump_file where = {filename, nullptr, earlier.empty() ? nullptr : earlier.c_str(), &kept};
  transfer_outcome got = menu.reader.dump_to_file(kind, expected, where, shown);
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
  // The whole save is read before the reader is told to expect it, so a
  // file that cannot be read, or is too short, stops nothing halfway.
  std::vector<unsigned char> save;
  transfer_outcome got = read_save_file(filename, static_cast<size_t>(ram), save);
  if (got.result == TRANSFER_DONE) got = menu.reader.write_ram(save.data(), save.size(), shown);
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
  reader_opening opening;
  // The menu keeps the silence at the end of every dump.
  std::unique_ptr<cartridge_reader> reader =
      open_port_reader(port_choice{"", 0}, config, false, opening);
  if (reader == nullptr) {
    puts(RS232_ErrorText(opening.error));
    puts("Can not open comport");
    // Why, for the person at the console; what scripts and logs read stays as it was.
    if (host_is_terminal(stderr))
      tell("cannot open " + open_failure_words(opening.failure, opening.failure.device,
                                               " (tollenbrix ports lists the ports there are)"));
    return 0;
  }
  if (host_is_terminal(stderr) && !opening.rate_note.empty()) tell(opening.rate_note);
  menu_marks settling;
  transfer_outcome settled = reader->settle(settling);
  if (settled.result == TRANSFER_NOT_QUIET) {
    puts("\nThe reader did not stop sending an earlier dump");
  } else if (settled.result != TRANSFER_DONE) {
    report_transfer(settled, "", 0);
  }
  menu_session menu = {*reader, false, {}};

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
      dump(menu, "ROM", ".gb", TRANSFER_ROM);
      break;
    case '2':
      dump(menu, "RAM", ".sav", TRANSFER_SAVE);
      break;
    case '3':
      restore_save(menu);
      break;
    case '4':
      return 0;
    default:
      puts("\nOption not recognised, please try again.");
      break;
    }
  }
}
