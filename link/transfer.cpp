// SPDX-License-Identifier: MIT
// The transfers: ROM and save dumps into files, the restore of a save into
// the cartridge, and a dump into memory.
#include "transfer.h"

#include "host.h"
#include "protocol.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

enum { DUMP_BUFFER = READER_DUMP_READ + 1, TEMP_NAME_SIZE = 4096, COMPARE_BLOCK = 64 * 1024 };

// The file a dump is being written into, until it takes its place: an
// interruption removes it. Empty when no dump is under way.
char temp_name[TEMP_NAME_SIZE];
volatile sig_atomic_t temp_in_use = 0;

// An outcome of result with the system's reason for a file failure.
transfer_outcome file_failure(transfer_result result, long long bytes) {
  return transfer_outcome{result, errno, bytes};
}

// Returns how long the line may be quiet before a dump of size that has
// brought bytes ends: while the header says more is to come, the stall
// limit; at exactly its size, the early end where one is asked for; else
// (an overdump, or no size) the silence.
int quiet_limit_ms(long long bytes, const dump_size &size) {
  if (size.expected >= 0 && bytes < size.expected) return READER_STALL_MS;
  if (size.expected > 0 && bytes == size.expected && size.early_end_ms > 0) {
    return size.early_end_ms;
  }
  return READER_SILENCE_MS;
}

// Where a dump's bytes go: a file, all of them into a vector, or the first
// size bytes into memory.
struct dump_sink {
  FILE *file;
  std::vector<unsigned char> *all;
  unsigned char *memory;
  size_t size;
};

// Stores the n bytes of chunk that follow the at bytes stored before.
// Returns false when the file's write failed (errno set).
bool sink_write(dump_sink &sink, long long at, const unsigned char *chunk, int n) {
  if (sink.file != nullptr) {
    return fwrite(chunk, 1, static_cast<size_t>(n), sink.file) == static_cast<size_t>(n);
  }
  if (sink.all != nullptr) {
    sink.all->insert(sink.all->end(), chunk, chunk + n);
    return true;
  }
  if (static_cast<unsigned long long>(at) < sink.size) {
    size_t room = sink.size - static_cast<size_t>(at);
    memcpy(sink.memory + at, chunk, std::min<size_t>(room, static_cast<size_t>(n)));
  }
  return true;
}

// Sends command and stores every byte received into sink until the line
// has been quiet for quiet_limit_ms after the last byte, or more bytes came
// than any cartridge of size has. Returns
// TRANSFER_DONE, TRANSFER_NO_DATA, TRANSFER_SHORT, TRANSFER_TOO_LONG,
// TRANSFER_PORT_WRITE, TRANSFER_PORT_READ or TRANSFER_FILE_WRITE (the
// stream was read on to its end all the same), with the bytes received.
transfer_outcome receive_dump(reader_line &line, const char *command, dump_sink &sink,
                              transfer_kind kind, const dump_size &size, transfer_watch &watch) {
  transfer_outcome got = {TRANSFER_DONE, 0, 0};
  if (send_command(line, command) != 0) {
    got.result = TRANSFER_PORT_WRITE;
    return got;
  }

  long long cap = dump_cap(size.expected);
  unsigned char chunk[DUMP_BUFFER];
  long long last = line.now_ms();
  bool just_read = true;
  watch.begin(kind);
  for (;;) {
    if (watch.stop()) {
      got.result = TRANSFER_CANCELLED;
      break;
    }
    long long quiet = line.now_ms() - last;
    int limit = quiet_limit_ms(got.bytes, size);
    if (!just_read && quiet >= limit) break;
    // A read right after bytes does not wait; each later one waits for the
    // line, but never past the end of the silence.
    long long wait = just_read ? 0 : std::min<long long>(limit - quiet, READER_POLL_WAIT_MS);
    int n = line.wait(chunk, READER_DUMP_READ, static_cast<int>(wait));
    if (n < 0) {
      got.result = TRANSFER_PORT_READ;
      break;
    }
    just_read = n > 0;
    if (n == 0) continue;
    last = line.now_ms();
    if (got.result == TRANSFER_DONE && !sink_write(sink, got.bytes, chunk, n)) {
      got.result = TRANSFER_FILE_WRITE;
      got.error = errno;
    }
    got.bytes += n;
    watch.step(got.bytes);
    if (got.bytes > cap) {
      // A line that streams on would never fall silent: it is left to
      // stream, and the next command drops what has come by then.
      if (got.result == TRANSFER_DONE) got.result = TRANSFER_TOO_LONG;
      break;
    }
  }
  watch.end();
  if (got.result == TRANSFER_DONE && got.bytes == 0) got.result = TRANSFER_NO_DATA;
  if (got.result == TRANSFER_DONE && size.expected >= 0 && got.bytes < size.expected) {
    got.result = TRANSFER_SHORT;
  }
  return got;
}

// Creates the file beside path that a dump goes into first, noting it for
// an interruption. Returns the stream, or nullptr (errno set).
FILE *start_temp(const char *path) {
  // The flag goes up first, so that an interruption in between still
  // removes the file; the name is complete before it is created.
  temp_in_use = 1;
  FILE *out = host_create_beside(path, temp_name, sizeof temp_name);
  if (out == nullptr) temp_in_use = 0;
  return out;
}

// Removes the file of start_temp.
void drop_temp() {
  host_remove(temp_name);
  temp_in_use = 0;
}

// Returns true when the files at a and b hold other bytes, or either
// cannot be read (then the one there is kept, to be sure).
bool files_differ(const char *a, const char *b) {
  FILE *one = host_open_regular(a);
  FILE *two = one != nullptr ? host_open_regular(b) : nullptr;
  bool differ = two == nullptr;
  std::vector<unsigned char> block_a(COMPARE_BLOCK), block_b(COMPARE_BLOCK);
  while (!differ) {
    size_t n = fread(block_a.data(), 1, COMPARE_BLOCK, one);
    size_t m = fread(block_b.data(), 1, COMPARE_BLOCK, two);
    differ = n != m || memcmp(block_a.data(), block_b.data(), n) != 0 || ferror(one) || ferror(two);
    if (n == 0) break;
  }
  // Only read: a failed close loses nothing.
  if (two != nullptr) (void)fclose(two);
  if (one != nullptr) (void)fclose(one);
  return differ;
}

// Gives the regular file at path the name earlier when its bytes differ
// from those of the file at temp. Returns 0 (with *moved set when it did),
// or -1 with errno set.
int keep_differing(const char *path, const char *temp, const char *earlier, bool *moved) {
  *moved = false;
  if (!host_exists(path) || host_is_irregular(path) || !files_differ(path, temp)) return 0;
  if (host_rename_new(path, earlier) != 0) return -1;
  *moved = true;
  return 0;
}

} // namespace

int early_end_ms(int baudrate) {
  // Characters of 10 bits: a USB adapter hands bytes over in packets.
  long long ms = baudrate > 0 ? READER_EARLY_END_CHARACTERS * 10 * 1000LL / baudrate : 0;
  return ms > READER_EARLY_END_MIN_MS ? static_cast<int>(ms) : READER_EARLY_END_MIN_MS;
}

long long dump_cap(long long expected) {
  if (expected > 0) return READER_DUMP_CAP_FACTOR * expected;
  return READER_DUMP_CAP_UNKNOWN;
}

transfer_outcome write_to_file(reader_line &line, const char *path, const char *command,
                               transfer_kind kind, const dump_size &size, transfer_watch &watch,
                               const char *short_path, const char *earlier, bool *kept_earlier) {
  bool moved = false;
  // A folder, FIFO or device by that name is not replaced by a dump.
  if (host_is_irregular(path)) return transfer_outcome{TRANSFER_FILE_CREATE, EISDIR, 0};
  FILE *out = start_temp(path);
  if (out == nullptr) return file_failure(TRANSFER_FILE_CREATE, 0);
  dump_sink sink = {out, nullptr, nullptr, 0};
  transfer_outcome got = receive_dump(line, command, sink, kind, size, watch);
  bool keep =
      got.result == TRANSFER_DONE || (got.result == TRANSFER_SHORT && short_path != nullptr);
  const char *target = got.result == TRANSFER_DONE ? path : short_path;
  if (keep && host_commit(out) != 0) {
    got = file_failure(TRANSFER_FILE_WRITE, got.bytes);
    keep = false;
  } else if (!keep) {
    // The dump failed already: its file goes, whatever the close says.
    (void)fclose(out);
  }
  if (keep && target == path && earlier != nullptr &&
      keep_differing(path, temp_name, earlier, &moved) != 0) {
    got = file_failure(TRANSFER_FILE_WRITE, got.bytes);
    keep = false;
  }
  if (keep && host_replace(temp_name, target) != 0) {
    got = file_failure(TRANSFER_FILE_WRITE, got.bytes);
    keep = false;
    // The earlier file goes back to its name, where nothing took it.
    if (moved && host_rename_new(earlier, path) == 0) moved = false;
  }
  if (keep) {
    temp_in_use = 0;
  } else {
    drop_temp();
  }
  if (kept_earlier != nullptr) *kept_earlier = moved;
  return got;
}

namespace {

// Returns what a drain of got bytes so far tells its watch.
drain_progress drained_so_far(long long got, long long left, int baud, long long limit_ms,
                              long long limit_bytes, bool ended) {
  drain_progress p = {got, -1, -1, limit_bytes, limit_ms / 1000, ended};
  if (left >= 0) {
    p.left = left > got ? left - got : 0;
    // A character is 10 bits on the line.
    if (baud > 0) p.seconds_left = (p.left * 10 + baud - 1) / baud;
  }
  return p;
}

} // namespace

transfer_outcome drain_line(reader_line &line, int quiet_ms, long long limit_ms,
                            long long limit_bytes, transfer_watch *watch, long long left,
                            int baud) {
  transfer_outcome got = {TRANSFER_DONE, 0, 0};
  unsigned char chunk[DUMP_BUFFER];
  long long start = line.now_ms();
  long long last = start;
  bool just_read = true;
  for (;;) {
    long long now = line.now_ms();
    if (!just_read && now - last >= quiet_ms) break;
    if (now - start >= limit_ms || got.bytes > limit_bytes) {
      got.result = TRANSFER_NOT_QUIET;
      break;
    }
    if (watch != nullptr && watch->stop()) {
      got.result = TRANSFER_CANCELLED;
      break;
    }
    // As in a dump: a read right after bytes does not wait.
    long long wait =
        just_read ? 0 : std::min<long long>(quiet_ms - (now - last), READER_POLL_WAIT_MS);
    int n = line.wait(chunk, READER_DUMP_READ, static_cast<int>(wait));
    if (n < 0) {
      got.result = TRANSFER_PORT_READ;
      break;
    }
    just_read = n > 0;
    if (n > 0) {
      last = line.now_ms();
      got.bytes += n;
      if (watch != nullptr)
        watch->draining(drained_so_far(got.bytes, left, baud, limit_ms, limit_bytes, false));
    }
  }
  if (watch != nullptr && got.bytes > 0)
    watch->draining(drained_so_far(got.bytes, left, baud, limit_ms, limit_bytes, true));
  return got;
}

transfer_outcome read_back(reader_line &line, const char *command, unsigned char *buf, size_t size,
                           int early_end, transfer_watch &watch) {
  dump_sink sink = {nullptr, nullptr, buf, size};
  dump_size whole = {static_cast<long long>(size), early_end};
  return receive_dump(line, command, sink, TRANSFER_SAVE, whole, watch);
}

transfer_outcome dump_to_memory(reader_line &line, const char *command, transfer_kind kind,
                                const dump_size &size, std::vector<unsigned char> &out,
                                transfer_watch &watch) {
  out.clear();
  dump_sink sink = {nullptr, &out, nullptr, 0};
  return receive_dump(line, command, sink, kind, size, watch);
}

transfer_outcome write_whole_file(const char *path, const unsigned char *data, size_t size,
                                  const char *earlier, bool *kept_earlier) {
  bool moved = false;
  if (kept_earlier != nullptr) *kept_earlier = false;
  if (host_is_irregular(path)) return transfer_outcome{TRANSFER_FILE_CREATE, EISDIR, 0};
  FILE *out = start_temp(path);
  if (out == nullptr) return file_failure(TRANSFER_FILE_CREATE, 0);
  bool written = fwrite(data, 1, size, out) == size;
  int err = errno;
  if (host_commit(out) != 0 || !written ||
      (earlier != nullptr && keep_differing(path, temp_name, earlier, &moved) != 0) ||
      host_replace(temp_name, path) != 0) {
    transfer_outcome failed = {TRANSFER_FILE_WRITE, written ? errno : err, 0};
    drop_temp();
    // The earlier file goes back to its name, where nothing took it.
    if (moved && host_rename_new(earlier, path) == 0) moved = false;
    if (kept_earlier != nullptr) *kept_earlier = moved;
    return failed;
  }
  temp_in_use = 0;
  if (kept_earlier != nullptr) *kept_earlier = moved;
  return transfer_outcome{TRANSFER_DONE, 0, static_cast<long long>(size)};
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

transfer_outcome write_save(reader_line &line, const char *command, const unsigned char *data,
                            size_t size, transfer_watch &watch) {
  if (send_command(line, command) != 0) return transfer_outcome{TRANSFER_PORT_WRITE, 0, 0};
  line.pause(RESTORE_START_PAUSE_MS);

  transfer_outcome sent = {TRANSFER_DONE, 0, 0};
  watch.begin(TRANSFER_RESTORE);
  for (size_t at = 0; at < size; at += RESTORE_BLOCK) {
    if (watch.stop()) {
      sent.result = TRANSFER_CANCELLED;
      break;
    }
    // A short last block is filled with zeros, never with bytes of the one before.
    unsigned char block[RESTORE_BLOCK] = {};
    memcpy(block, data + at, std::min<size_t>(size - at, RESTORE_BLOCK));
    if (line.send_block(block, RESTORE_BLOCK) != RESTORE_BLOCK) {
      sent.result = TRANSFER_PORT_WRITE;
      break;
    }
    sent.bytes += RESTORE_BLOCK;
    watch.step(sent.bytes);
    line.pause(RESTORE_BLOCK_PAUSE_MS);
  }
  watch.end();
  return sent;
}

transfer_outcome read_save_file(const char *path, size_t size, std::vector<unsigned char> &data) {
  FILE *in = host_open_regular(path);
  if (in == nullptr) return file_failure(TRANSFER_FILE_OPEN, 0);
  data.assign(size, 0);
  size_t got = size > 0 ? fread(data.data(), 1, size, in) : 0;
  transfer_outcome read = {TRANSFER_DONE, 0, static_cast<long long>(got)};
  if (ferror(in)) {
    read = file_failure(TRANSFER_FILE_READ, static_cast<long long>(got));
  } else if (got < size) {
    read.result = TRANSFER_FILE_SHORT;
  }
  // Only read: a failed close loses nothing.
  (void)fclose(in);
  return read;
}

transfer_outcome read_from_file(reader_line &line, const char *path, const char *command,
                                size_t size, transfer_watch &watch) {
  // The whole save is read before the reader is told to expect it, so a
  // file that cannot be read, or is too short, stops nothing halfway.
  std::vector<unsigned char> save;
  transfer_outcome read = read_save_file(path, size, save);
  if (read.result != TRANSFER_DONE) return read;
  return write_save(line, command, save.data(), save.size(), watch);
}

void abandon_transfer() {
  if (temp_in_use) host_remove(temp_name);
}
