// Start-up, the menu loop and the dialogue of each action.
#include "menu.h"

#include "header.h"
#include "host.h"
#include "progress.h"
#include "reader_link.h"
#include "rs232.h"
#include "settings.h"
#include "transfer.h"

#include <cstdio>

namespace {

// Prints what a transfer's result means: "\nFinished", or why it failed.
void report_transfer(int result) {
  switch (result) {
  case TRANSFER_DONE:
    puts("\nFinished");
    break;
  case TRANSFER_NO_DATA:
    puts("\nNo data from the reader");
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
  default:
    printf("\nCan not read file %s\n", filename);
    break;
  }
}

void dump_rom() {
  printf("\nDumping ROM to %s.gb... ", gametitle);
  make_file_name(".gb");
  report_transfer(write_to_file(filename, READER_READROM, UNIT_ROM));
}

void dump_save() {
  printf("\nDumping RAM to %s.sav... ", gametitle);
  make_file_name(".sav");
  report_transfer(write_to_file(filename, READER_READRAM, UNIT_SAVE));
}

void restore_save() {
  printf("\nGoing to write to RAM from %s.sav...", gametitle);
  printf("\n*** This will erase the save game from your Gameboy Cartridge ***");
  printf("\nPress y to continue or any other key to abort.");
  printf("\n>");
  // The end of input is no answer: it declines, as any key but y does.
  if ((read_one_letter() & 0xFF) != 'y') {
    puts("\nAborted");
    return;
  }
  printf("\nWriting to RAM from %s.sav... ", gametitle);
  make_file_name(".sav");
  report_transfer(read_from_file(filename, READER_WRITERAM));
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

  read_config();
  puts("Tollenbrix v1.7 by Morvaquintelo");
  puts("################################\n");
  printf("Opening COM PORT %d at %d baud...\n\n", cport_nr + 1, bdrate);
  if (RS232_OpenComport(cport_nr, bdrate) != 0) {
    puts("Can not open comport");
    // Why, for the person at the console; what scripts and logs read stays as it was.
    if (host_is_terminal(stderr))
      fprintf(stderr, "tollenbrix: cannot open %s\n", RS232_OpenFailure());
    return 0;
  }
  link_opened();

  for (;;) {
    puts("\nSelect an option below\n0. Read Header\n1. Dump ROM\n2. Save RAM\n3. Write "
         "RAM\n4. Exit");
    printf(">");
    int choice = read_one_letter();
    // At the end of input nothing more can be chosen: leave as Exit does.
    if (choice == EOF) choice = '4';
    switch (choice & 0xFF) {
    case '0':
      read_header();
      break;
    case '1':
      dump_rom();
      break;
    case '2':
      dump_save();
      break;
    case '3':
      restore_save();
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
