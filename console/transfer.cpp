// The transfers: ROM and save dumps into files named after the title, and
// the restore of a save file into the cartridge.
#include "transfer.h"

#include "header.h"
#include "host.h"
#include "progress.h"
#include "reader_link.h"
#include "rs232.h"
#include "settings.h"

#include <cerrno>
#include <cstring>

char filename[FILENAME_SIZE];
int transfer_errno = 0;
long long transfer_total = 0;

namespace {

enum {
  DUMP_BUFFER = 4096,
  BLOCK = 64,
  RESTORE_START_PAUSE_MS = 500,
  RESTORE_BLOCK_PAUSE_MS = 5,
  TEMP_NAME_SIZE = 4096,
};

// The file a dump is being written into, until it takes its place: an
// interruption removes it. Empty when no dump is under way.
char temp_name[TEMP_NAME_SIZE];
volatile bool temp_in_use = false;

// Windows opens these names, with any extension and any case, as devices,
// not files. "\xB9\xB2\xB3" are the superscript digits 1, 2 and 3 of the
// Windows ANSI code page.
const char *const device_names[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$", "COM1",    "COM2",    "COM3",    "COM4",
    "COM5", "COM6", "COM7", "COM8", "COM9",   "COM\xB9", "COM\xB2", "COM\xB3", "LPT1",    "LPT2",
    "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",   "LPT8",    "LPT9",    "LPT\xB9", "LPT\xB2", "LPT\xB3",
};

// Returns true when Windows takes name for a device: the part before its
// first dot, spaces at its end ignored, is a device name in any case.
bool names_a_device(const char *name) {
  size_t stem = strcspn(name, ".");
  while (stem > 0 && name[stem - 1] == ' ')
    --stem;
  for (const char *device : device_names) {
    if (strlen(device) != stem) continue;
    size_t i = 0;
    while (i < stem &&
           (name[i] >= 'a' && name[i] <= 'z' ? name[i] - 'a' + 'A' : name[i]) == device[i])
      ++i;
    if (i == stem) return true;
  }
  return false;
}

// Returns c, or '_' when a file name on Windows may not hold it: neither a
// folder, a drive or a stream (/ \ :), nor a wildcard, quote, redirection
// or control byte.
char name_character(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7F || strchr("/\\:<>\"|?*", c) != nullptr) return '_';
  return c;
}

// Reads the next block of a save file, up to 64 bytes, and fills the rest
// of a short block with zeros, never with the bytes of the block before.
// Returns how many bytes came from the file; 0 at the end or on an error.
size_t read_block(FILE *in, unsigned char *block, long long left) {
  memset(block, 0, BLOCK);
  size_t want = BLOCK;
  if (left >= 0 && left < BLOCK) want = static_cast<size_t>(left);
  return want == 0 ? 0 : fread(block, 1, want, in);
}

// Notes the system's reason for a file failure and returns result.
int file_failure(int result) {
  transfer_errno = errno;
  return result;
}

} // namespace

void name_from_title(const char *title, const char *extension, char *out, size_t size) {
  char name[TITLE_IN_NAME + 64];
  size_t len = 0;
  for (; len < TITLE_IN_NAME && title[len] != '\0'; ++len)
    name[len] = name_character(title[len]);
  for (size_t i = 0; extension[i] != '\0' && len + 1 < sizeof name; ++i)
    name[len++] = extension[i];
  name[len] = '\0';
  snprintf(out, size, "%s%s", names_a_device(name) ? "_" : "", name);
}

void make_file_name(const char *extension) {
  name_from_title(gametitle, extension, filename, sizeof filename);
}

namespace {

// Sends command and stores every byte received into out until the reader
// falls silent (about 2.45 s without a byte), showing progress by unit
// (32: a ROM, else a save). Sets *total to the count received. Returns
// TRANSFER_DONE, TRANSFER_NO_DATA, TRANSFER_PORT_WRITE, TRANSFER_PORT_READ
// or TRANSFER_FILE_WRITE (the stream was read on to its end all the same).
int receive_dump(const char *command, FILE *out, int unit, long long *total) {
  *total = 0;
  if (send_command(command) != 0) return TRANSFER_PORT_WRITE;

  static unsigned char chunk[DUMP_BUFFER];
  int result = TRANSFER_DONE;
  int idle = 0;
  progress_begin(unit);
  for (;;) {
    // A poll right after bytes does not wait; each later one waits for the
    // line, so that the end is 49 waits of silence after the last byte.
    int n =
        RS232_WaitComport(cport_nr, chunk, DUMP_BUFFER - 1, idle == 0 ? 0 : READER_POLL_WAIT_MS);
    if (n < 0) {
      result = TRANSFER_PORT_READ;
      break;
    }
    if (n == 0) {
      if (++idle >= READER_SILENT_POLLS) break;
      continue;
    }
    idle = 0;
    // After a failed write the stream is still read to its end, so that
    // none of it is left to spoil the next exchange.
    if (result == TRANSFER_DONE &&
        fwrite(chunk, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
      result = file_failure(TRANSFER_FILE_WRITE);
    }
    *total += n;
    progress_step(*total);
  }
  progress_end();
  if (result == TRANSFER_DONE && *total == 0) result = TRANSFER_NO_DATA;
  return result;
}

// Creates the file beside path that a dump goes into first, noting it for
// an interruption. Returns the stream, or nullptr (errno set).
FILE *start_temp(const char *path) {
  // The flag goes up first, so that an interruption in between still
  // removes the file; the name is complete before it is created.
  temp_in_use = true;
  FILE *out = host_create_beside(path, temp_name, sizeof temp_name);
  if (out == nullptr) temp_in_use = false;
  return out;
}

// Removes the file of start_temp.
void drop_temp() {
  host_remove(temp_name);
  temp_in_use = false;
}

} // namespace

int write_to_file(const char *path, const char *command, int unit) {
  transfer_total = 0;
  // A folder, FIFO or device by that name is not replaced by a dump.
  if (host_is_irregular(path)) {
    transfer_errno = EISDIR;
    return TRANSFER_FILE_CREATE;
  }
  FILE *out = start_temp(path);
  if (out == nullptr) return file_failure(TRANSFER_FILE_CREATE);
  int result = receive_dump(command, out, unit, &transfer_total);
  if (result == TRANSFER_DONE && host_commit(out) != 0) {
    result = file_failure(TRANSFER_FILE_WRITE);
  } else if (result != TRANSFER_DONE) {
    fclose(out);
  }
  if (result == TRANSFER_DONE && host_replace(temp_name, path) != 0) {
    result = file_failure(TRANSFER_FILE_WRITE);
  }
  if (result == TRANSFER_DONE) {
    temp_in_use = false;
  } else {
    drop_temp();
  }
  return result;
}

int read_back(const char *beside, const char *command, unsigned char *buf, size_t size) {
  transfer_total = 0;
  FILE *out = start_temp(beside);
  if (out == nullptr) return file_failure(TRANSFER_FILE_CREATE);
  int result = receive_dump(command, out, UNIT_SAVE, &transfer_total);
  if (result == TRANSFER_DONE) {
    size_t want =
        static_cast<long long>(size) < transfer_total ? size : static_cast<size_t>(transfer_total);
    if (fflush(out) != 0 || fseek(out, 0, SEEK_SET) != 0 || fread(buf, 1, want, out) != want) {
      result = file_failure(TRANSFER_FILE_WRITE);
    }
  }
  fclose(out);
  drop_temp();
  return result;
}

long long count_differences(const unsigned char *want, size_t n, const unsigned char *got, size_t m,
                            long long *first) {
  long long differ = 0;
  *first = -1;
  for (size_t i = 0; i < n; ++i) {
    if (i < m && want[i] == got[i]) continue;
    if (differ++ == 0) *first = static_cast<long long>(i);
  }
  return differ;
}

int read_from_file(const char *path, const char *command, long long limit) {
  transfer_total = 0;
  FILE *in = host_open_regular(path);
  if (in == nullptr) return file_failure(TRANSFER_FILE_OPEN);
  // The first block is read before the reader is told to expect data, so a
  // file that cannot be read stops nothing halfway.
  unsigned char block[BLOCK];
  long long sent = 0;
  size_t got = read_block(in, block, limit);
  if (got == 0 && ferror(in)) {
    int result = file_failure(TRANSFER_FILE_READ);
    fclose(in);
    return result;
  }
  if (send_command(command) != 0) {
    fclose(in);
    return TRANSFER_PORT_WRITE;
  }
  pause_ms(RESTORE_START_PAUSE_MS);

  int result = TRANSFER_DONE;
  long long taken = 0;
  progress_begin(UNIT_RESTORE);
  while (got > 0) {
    taken += static_cast<long long>(got);
    if (RS232_SendBuf(cport_nr, block, BLOCK) != BLOCK) {
      result = TRANSFER_PORT_WRITE;
      break;
    }
    sent += BLOCK;
    transfer_total = sent;
    progress_step(sent);
    pause_ms(RESTORE_BLOCK_PAUSE_MS);
    got = read_block(in, block, limit >= 0 ? limit - taken : -1);
  }
  progress_end();
  if (result == TRANSFER_DONE && ferror(in)) result = file_failure(TRANSFER_FILE_READ);
  fclose(in);
  return result;
}

void abandon_transfer() {
  if (temp_in_use) host_remove(temp_name);
}
