// Start-up and the menu loop.
#include "reader_link.h"
#include "rs232.h"
#include "tollenbrix.h"

#include <cstdio>

namespace {

enum { START_PAUSE_MS = 2000 };

void dump_rom() {
  printf("\nDumping ROM to %s.gb... ", gametitle);
  make_file_name(".gb");
  if (write_to_file(filename, READER_READROM, 32) == 0) puts("\nFinished");
}

void dump_save() {
  printf("\nDumping RAM to %s.sav... ", gametitle);
  make_file_name(".sav");
  if (write_to_file(filename, READER_READRAM, 1) == 0) puts("\nFinished");
}

void restore_save() {
  printf("\nGoing to write to RAM from %s.sav...", gametitle);
  printf("\n*** This will erase the save game from your Gameboy Cartridge ***");
  printf("\nPress y to continue or any other key to abort.");
  printf("\n>");
  if ((read_one_letter() & 0xFF) != 'y') {
    puts("\nAborted");
    return;
  }
  printf("\nWriting to RAM from %s.sav... ", gametitle);
  make_file_name(".sav");
  if (read_from_file(filename, READER_WRITERAM) == 0) puts("\nFinished");
}

} // namespace

int read_one_letter() {
  int first = getchar();
  // The rest of the line, its line feed included, never reaches a later prompt.
  int c;
  do {
    c = getchar();
  } while (c != '\n' && c != EOF);
  return first;
}

int main() {
  // Prompts and transfer messages must show before the program waits, also
  // when the output is a pipe or a file.
  setvbuf(stdout, nullptr, _IONBF, 0);

  read_config();
  puts("Tollenbrix v1.7 by Morvaquintelo");
  puts("################################\n");
  printf("Opening COM PORT %d at %d baud...\n\n", cport_nr + 1, bdrate);
  if (RS232_OpenComport(cport_nr, bdrate) != 0) {
    puts("Can not open comport");
    return 0;
  }
  pause_ms(START_PAUSE_MS);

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
      RS232_CloseComport(cport_nr);
      return 0;
    default:
      puts("\nOption not recognised, please try again.");
      break;
    }
  }
}
