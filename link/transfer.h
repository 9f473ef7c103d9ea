// The transfers: dumps of the ROM or the save RAM into a file, the restore
// of a save file into the cartridge, and a dump into memory to compare.
// There is one loop for every dump; the display is the caller's choice.
#ifndef TOLLENBRIX_TRANSFER_H
#define TOLLENBRIX_TRANSFER_H

#include "line.h"
#include "progress.h"

#include <cstddef>

// A dump into path: sends command, then stores every byte received until
// the reader falls silent (about 2.45 s without a byte). The bytes go into
// a new file beside path, which takes path's place only when the dump
// brought at least one byte and all of it was written; on any failure path
// is left as it was. After a failed file write the stream is still read to
// its end, so that none of it spoils the next exchange.
transfer_outcome write_to_file(reader_line &line, const char *path, const char *command,
                               transfer_kind kind, progress &shown);

// A restore: sends command, waits 500 ms, then sends the file at path in
// 64-byte blocks, 5 ms apart, the last one filled up with zeros; at most
// limit bytes of it when limit is not negative. The file is opened and its
// first block read before the command goes out, so a file that cannot be
// read tells the reader nothing.
transfer_outcome read_from_file(reader_line &line, const char *path, const char *command,
                                long long limit, progress &shown);

// A dump into memory, by way of a file beside path that is removed after:
// sends command and keeps the first size bytes received in buf, counting
// all of them in the outcome's bytes.
transfer_outcome read_back(reader_line &line, const char *beside, const char *command,
                           unsigned char *buf, size_t size, progress &shown);

// Returns how many bytes of want (n bytes) got (m bytes) does not hold the
// same, a byte missing from got counting as one, and sets *first to the
// offset of the first (-1 when there is none).
long long count_differences(const unsigned char *want, size_t n, const unsigned char *got, size_t m,
                            long long *first);

// Removes the file of a dump under way, if any. Safe in a signal handler.
void abandon_transfer();

#endif
