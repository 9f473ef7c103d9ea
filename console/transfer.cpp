// The transfers: ROM and save dumps into files named after the title, and
// the restore of a save file into the cartridge.
#include "reader_link.h"
#include "rs232.h"
#include "tollenbrix.h"

#include <cctype>
#include <cstdio>
#include <cstring>

char filename[FILENAME_SIZE];

namespace {

enum {
  DUMP_BUFFER = 4096,
  DUMP_IDLE_POLLS = 50,
  DUMP_IDLE_PAUSE_MS = 50,
  BLOCK = 64,
  RESTORE_START_PAUSE_MS = 500,
  RESTORE_BLOCK_PAUSE_MS = 5,
};

// Windows opens these names, with any extension, as devices, not files.
const char *const device_names[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                    "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                    "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// Returns true when the part of name before its first dot is a device name.
bool names_a_device(const char *name) {
  size_t stem = strcspn(name, ".");
  for (const char *device : device_names) {
    if (strlen(device) != stem) continue;
    size_t i = 0;
    while (i < stem && toupper(static_cast<unsigned char>(name[i])) == device[i])
      ++i;
    if (i == stem) return true;
  }
  return false;
}

// Reads the next block of a save file, up to 64 bytes, and fills the rest
// of a short block with zeros, never with the bytes of the block before.
// Returns how many bytes came from the file; 0 at the end or on an error.
size_t read_block(FILE *in, unsigned char *block) {
  memset(block, 0, BLOCK);
  return fread(block, 1, BLOCK, in);
}

} // namespace

void make_file_name(const char *extension) {
  enum { EXTENSION_MAX = 4 };
  char name[TITLE_IN_NAME + EXTENSION_MAX + 1];
  size_t len = 0;
  for (; len < TITLE_IN_NAME && gametitle[len] != '\0'; ++len) {
    char c = gametitle[len];
    // Neither a folder nor a drive (or a Windows alternate data stream).
    name[len] = (c == '/' || c == '\\' || c == ':') ? '_' : c;
  }
  for (size_t i = 0; i < EXTENSION_MAX && extension[i] != '\0'; ++i)
    name[len++] = extension[i];
  name[len] = '\0';
  size_t at = names_a_device(name) ? 1 : 0;
  filename[0] = '_';
  memcpy(filename + at, name, len + 1);
}

int dump_mark(int total, int unit, int *next_mark) {
  if (unit == 32) {
    int units = total / 32768;
    if (units != *next_mark) return -1;
    *next_mark = units + 1;
    return units * 32;
  }
  int kib = total / 1024;
  if (kib < *next_mark) return -1;
  *next_mark += 1;
  return kib;
}

int restore_mark(int total, int *next_mark) {
  int kib = total / 1024;
  if (kib != *next_mark) return -1;
  *next_mark = kib + 1;
  return kib;
}

int write_to_file(const char *path, const char *command, int unit) {
  FILE *out = fopen(path, "wb");
  if (out == nullptr) {
    printf("\nCan not create file %s\n", path);
    return 1;
  }
  send_command(command);

  static unsigned char chunk[DUMP_BUFFER];
  int total = 0;
  int next_mark = 1;
  int idle = 0;
  bool write_failed = false;
  for (;;) {
    int n = RS232_PollComport(cport_nr, chunk, DUMP_BUFFER - 1);
    if (n <= 0) {
      if (++idle >= DUMP_IDLE_POLLS) break;
      pause_ms(DUMP_IDLE_PAUSE_MS);
      continue;
    }
    // After a failed write the stream is still read to its end, so that
    // none of it is left to spoil the next exchange.
    if (!write_failed && fwrite(chunk, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
      write_failed = true;
    }
    printf("#");
    total += n;
    int mark = dump_mark(total, unit, &next_mark);
    if (mark >= 0) printf("%iK", mark);
    fflush(stdout);
    idle = 0;
  }
  if (fclose(out) != 0) write_failed = true;
  if (write_failed) {
    printf("\nCan not write file %s\n", path);
    return 1;
  }
  return 0;
}

int read_from_file(const char *path, const char *command) {
  FILE *in = fopen(path, "rb");
  if (in == nullptr) {
    printf("\nCan not open file %s\n", path);
    return 1;
  }
  // The first block is read before the reader is told to expect data, so a
  // file that cannot be read (a folder, on some systems) stops nothing halfway.
  unsigned char block[BLOCK];
  size_t got = read_block(in, block);
  if (got == 0 && ferror(in)) {
    printf("\nCan not read file %s\n", path);
    fclose(in);
    return 1;
  }
  send_command(command);
  pause_ms(RESTORE_START_PAUSE_MS);

  int total = 0;
  int next_mark = 1;
  int result = 0;
  for (; got > 0; got = read_block(in, block)) {
    if (RS232_SendBuf(cport_nr, block, BLOCK) != BLOCK) {
      printf("\nCan not write to comport\n");
      result = 1;
      break;
    }
    printf("#");
    total += BLOCK;
    int mark = restore_mark(total, &next_mark);
    if (mark >= 0) printf("%iK", mark);
    fflush(stdout);
    pause_ms(RESTORE_BLOCK_PAUSE_MS);
  }
  if (result == 0 && ferror(in)) {
    printf("\nCan not read file %s\n", path);
    result = 1;
  }
  fclose(in);
  return result;
}
