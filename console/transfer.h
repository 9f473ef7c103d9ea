// The transfers: ROM and save dumps into files named after the title, and
// the restore of a save file into the cartridge.
#ifndef TOLLENBRIX_TRANSFER_H
#define TOLLENBRIX_TRANSFER_H

#include <cstddef>
#include <cstdio>

// Room for a '_' in front of a 20-character title part and the ".sav" extension.
enum { TITLE_IN_NAME = 20, FILENAME_SIZE = 1 + TITLE_IN_NAME + 4 + 1 };
extern char filename[FILENAME_SIZE];

// How a transfer ended.
enum transfer_result {
  TRANSFER_DONE = 0,
  TRANSFER_NO_DATA,     // a dump: not one byte arrived
  TRANSFER_PORT_READ,   // a read on the port failed: the device is gone or in error
  TRANSFER_PORT_WRITE,  // the command or a block did not go out
  TRANSFER_FILE_CREATE, // a dump: its file could not be created
  TRANSFER_FILE_WRITE,  // a dump: its file could not be written or put in place
  TRANSFER_FILE_OPEN,   // a restore: the save file could not be opened (or is not a file)
  TRANSFER_FILE_READ,   // a restore: the save file could not be read
};

// The system's error code (errno) of the last file failure of a transfer.
extern int transfer_errno;

// The bytes the last transfer received or sent (a restore counts whole blocks).
extern long long transfer_total;

// Builds into out (size bytes) the file name for a title and an extension
// (".gb", ".sav", or longer): the title's first 20 characters with every
// character that a file name on Windows may not hold made '_', and a '_' in
// front when Windows would take the name for a device.
void name_from_title(const char *title, const char *extension, char *out, size_t size);

// Builds into filename the file name for the stored title and ".gb" or ".sav".
void make_file_name(const char *extension);

// Progress marks. Each takes the running total after it grew and the next
// mark, which it advances; it returns the number of KiB to print, or -1.
long long dump_mark(long long total, int unit, long long *next_mark);
long long restore_mark(long long total, long long *next_mark);

// A dump into path: the bytes go into a new file beside it, which takes
// path's place only when the dump brought at least one byte and all of it
// was written; on any failure path is left as it was. Returns a transfer_result.
int write_to_file(const char *path, const char *command, int unit);

// A restore: sends command, waits 500 ms, then sends the file at path in
// 64-byte blocks, 5 ms apart, the last one filled up with zeros; at most
// limit bytes of it when limit is not negative. Returns a transfer_result.
int read_from_file(const char *path, const char *command, long long limit = -1);

// A dump into memory, by way of a file beside path that is removed after:
// sends command and keeps the first size bytes received in buf, counting
// all of them in transfer_total. Returns a transfer_result.
int read_back(const char *beside, const char *command, unsigned char *buf, size_t size);

// Returns how many bytes of want (n bytes) got (m bytes) does not hold the
// same, a byte missing from got counting as one, and sets *first to the
// offset of the first (-1 when there is none).
long long count_differences(const unsigned char *want, size_t n, const unsigned char *got, size_t m,
                            long long *first);

// Removes the file of a dump under way, if any. Safe in a signal handler.
void abandon_transfer();

#endif
