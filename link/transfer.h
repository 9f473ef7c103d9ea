// SPDX-License-Identifier: MIT
// The transfers: dumps of the ROM or the save RAM into a file, the restore
// of a save file into the cartridge, and a dump into memory to compare.
// There is one loop for every dump. Each transfer tells its caller's watch
// how far it has got, and asks it before every chunk or block whether to
// stop: when it says so, the transfer ends as TRANSFER_CANCELLED, with
// what it had done so far (a dump's file is then left as it was).
#ifndef TOLLENBRIX_TRANSFER_H
#define TOLLENBRIX_TRANSFER_H

#include "line.h"
#include "progress.h"

#include <cstddef>
#include <vector>

// How many bytes a dump should bring, and how its end is found.
struct dump_size {
  long long expected; // the bytes the header says; -1 when no header says
  int early_end_ms;   // once exactly expected bytes came, this much quiet ends the dump;
                      // 0: the silence, as after any other byte
};

// Returns the quiet that ends a dump of exactly the header's size at
// baudrate: 100 ms, or 32 characters' time when that is longer.
int early_end_ms(int baudrate);

// A dump into path: sends command, then stores every byte received until
// the reader falls silent (2.45 s without a byte). When size.expected is
// not negative (the bytes the header says will come), silence before that
// many have come does not end the dump: nothing for the stall limit (10 s)
// does, and the dump is TRANSFER_SHORT; at exactly that many, the early end
// does where asked for. More than twice expected (or than 16 MiB without
// it) is no cartridge's, and ends the dump as TRANSFER_TOO_LONG. The bytes go into a new
// file beside path, which takes path's place only when the dump brought at least one byte, no fewer
// than expected, and all of it was written; on any failure path is left as it was. A short dump
// takes the place of short_path instead when that is given (TRANSFER_FILE_WRITE when it cannot),
// else it is dropped. After a failed file write the stream is still read to its end, so that none
// of it spoils the next exchange. When earlier is given, a regular file at path whose bytes
// differ from the dump's is first given that name (never replacing a file there), and
// *kept_earlier says so; when it cannot be, path is left as it was (TRANSFER_FILE_WRITE).
transfer_outcome write_to_file(reader_line &line, const char *path, const char *command,
                               transfer_kind kind, const dump_size &size, transfer_watch &watch,
                               const char *short_path = nullptr, const char *earlier = nullptr,
                               bool *kept_earlier = nullptr);

// Reads and drops what the reader still sends (the rest of a dump that
// stopped short or was stopped, or a device that streams), so that the next
// command's reply is its own: until the line has been quiet for quiet_ms,
// for at most limit_ms and limit_bytes. When watch is given it is told each
// chunk dropped (left: what may still come, -1 when unknown; baud: the
// line's rate, for the seconds) and asked whether to stop. Returns
// TRANSFER_DONE once it was quiet, TRANSFER_NOT_QUIET when it never was,
// TRANSFER_PORT_READ or TRANSFER_CANCELLED; with the bytes dropped.
transfer_outcome drain_line(reader_line &line, int quiet_ms, long long limit_ms,
                            long long limit_bytes, transfer_watch *watch = nullptr,
                            long long left = -1, int baud = 0);

// Returns the most bytes a dump of expected bytes (-1: unknown) may bring
// before it is TRANSFER_TOO_LONG.
long long dump_cap(long long expected);

// A restore from memory: sends command, waits 500 ms, then sends the size
// bytes of data in 64-byte blocks, 5 ms apart, the last one filled up with
// zeros. The outcome counts the whole blocks that went out.
transfer_outcome write_save(reader_line &line, const char *command, const unsigned char *data,
                            size_t size, transfer_watch &watch);

// Reads the first size bytes of the save file at path into data. Returns
// TRANSFER_DONE, or TRANSFER_FILE_OPEN, TRANSFER_FILE_READ or
// TRANSFER_FILE_SHORT (it holds fewer), with the bytes read.
transfer_outcome read_save_file(const char *path, size_t size, std::vector<unsigned char> &data);

// A restore of the first size bytes of the file at path (the save RAM's
// size): the file is read first, so that one which cannot be read or is
// shorter tells the reader nothing; then write_save.
transfer_outcome read_from_file(reader_line &line, const char *path, const char *command,
                                size_t size, transfer_watch &watch);

// A dump into memory, of the size bytes the header says will come: sends
// command and keeps the first size bytes received in buf, counting all of
// them in the outcome's bytes, by the rules of write_to_file (a dump that
// stays short is TRANSFER_SHORT), ended early by early_end ms of quiet at
// that size (0: by the silence). Writes no file.
transfer_outcome read_back(reader_line &line, const char *command, unsigned char *buf, size_t size,
                           int early_end, transfer_watch &watch);

// A dump into out, all of it (it is bounded as every dump is), by the
// rules of write_to_file. Writes no file.
transfer_outcome dump_to_memory(reader_line &line, const char *command, transfer_kind kind,
                                const dump_size &size, std::vector<unsigned char> &out,
                                transfer_watch &watch);

// Puts the size bytes of data in place of path: into a new file beside it,
// written through to the disk, which then replaces path; on failure path is
// left as it was. When earlier is given, a regular file at path whose bytes
// differ is first given that name, as write_to_file does (*kept_earlier
// says so). Returns TRANSFER_DONE, TRANSFER_FILE_CREATE or
// TRANSFER_FILE_WRITE.
transfer_outcome write_whole_file(const char *path, const unsigned char *data, size_t size,
                                  const char *earlier = nullptr, bool *kept_earlier = nullptr);

// Returns how many bytes of want (n bytes) got (m bytes) does not hold the
// same, a byte missing from got counting as one, and sets *first to the
// offset of the first (-1 when there is none).
long long count_differences(const unsigned char *want, size_t n, const unsigned char *got, size_t m,
                            long long *first);

// Removes the file of a dump under way, if any. Safe in a signal handler.
void abandon_transfer();

#endif
