// The transfers: ROM and save dumps into files, the restore of a save file
// into the cartridge, and a dump into memory.
#include "transfer.h"

#include "host.h"
#include "protocol.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

enum { DUMP_BUFFER = READER_DUMP_READ + 1, TEMP_NAME_SIZE = 4096 };

// The file a dump is being written into, until it takes its place: an
// interruption removes it. Empty when no dump is under way.
char temp_name[TEMP_NAME_SIZE];
volatile sig_atomic_t temp_in_use = 0;

// An outcome of result with the system's reason for a file failure.
transfer_outcome file_failure(transfer_result result, long long bytes) {
  return transfer_outcome{result, errno, bytes};
}

// Reads the next block of a save file, up to 64 bytes, and fills the rest
// of a short block with zeros, never with the bytes of the block before.
// Returns how many bytes came from the file; 0 at the end or on an error.
size_t read_block(FILE *in, unsigned char *block, long long left) {
  memset(block, 0, RESTORE_BLOCK);
  size_t want = RESTORE_BLOCK;
  if (left >= 0 && left < RESTORE_BLOCK) want = static_cast<size_t>(left);
  return want == 0 ? 0 : fread(block, 1, want, in);
}

// Sends command and stores every byte received into out until the reader
// falls silent (49 waits without a byte after the last one). Returns
// TRANSFER_DONE, TRANSFER_NO_DATA, TRANSFER_PORT_WRITE, TRANSFER_PORT_READ
// or TRANSFER_FILE_WRITE (the stream was read on to its end all the same),
// with the bytes received.
transfer_outcome receive_dump(reader_line &line, const char *command, FILE *out, transfer_kind kind,
                              progress &shown) {
  transfer_outcome got = {TRANSFER_DONE, 0, 0};
  if (send_command(line, command) != 0) {
    got.result = TRANSFER_PORT_WRITE;
    return got;
  }

  static unsigned char chunk[DUMP_BUFFER];
  int idle = 0;
  progress_begin(shown, kind);
  for (;;) {
    // A read right after bytes does not wait; each later one waits for the
    // line, so that the end is 49 waits of silence after the last byte.
    int n = line.wait(chunk, READER_DUMP_READ, idle == 0 ? 0 : READER_POLL_WAIT_MS);
    if (n < 0) {
      got.result = TRANSFER_PORT_READ;
      break;
    }
    if (n == 0) {
      if (++idle >= READER_SILENT_POLLS) break;
      continue;
    }
    idle = 0;
    if (got.result == TRANSFER_DONE &&
        fwrite(chunk, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
      got.result = TRANSFER_FILE_WRITE;
      got.error = errno;
    }
    got.bytes += n;
    progress_step(shown, got.bytes);
  }
  progress_end(shown);
  if (got.result == TRANSFER_DONE && got.bytes == 0) got.result = TRANSFER_NO_DATA;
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

} // namespace

transfer_outcome write_to_file(reader_line &line, const char *path, const char *command,
                               transfer_kind kind, progress &shown) {
  // A folder, FIFO or device by that name is not replaced by a dump.
  if (host_is_irregular(path)) return transfer_outcome{TRANSFER_FILE_CREATE, EISDIR, 0};
  FILE *out = start_temp(path);
  if (out == nullptr) return file_failure(TRANSFER_FILE_CREATE, 0);
  transfer_outcome got = receive_dump(line, command, out, kind, shown);
  if (got.result == TRANSFER_DONE && host_commit(out) != 0) {
    got = file_failure(TRANSFER_FILE_WRITE, got.bytes);
  } else if (got.result != TRANSFER_DONE) {
    // The dump failed already: its file goes, whatever the close says.
    (void)fclose(out);
  }
  if (got.result == TRANSFER_DONE && host_replace(temp_name, path) != 0) {
    got = file_failure(TRANSFER_FILE_WRITE, got.bytes);
  }
  if (got.result == TRANSFER_DONE) {
    temp_in_use = 0;
  } else {
    drop_temp();
  }
  return got;
}

transfer_outcome read_back(reader_line &line, const char *beside, const char *command,
                           unsigned char *buf, size_t size, progress &shown) {
  FILE *out = start_temp(beside);
  if (out == nullptr) return file_failure(TRANSFER_FILE_CREATE, 0);
  transfer_outcome got = receive_dump(line, command, out, TRANSFER_SAVE, shown);
  if (got.result == TRANSFER_DONE) {
    size_t want = static_cast<long long>(size) < got.bytes ? size : static_cast<size_t>(got.bytes);
    if (fflush(out) != 0 || fseek(out, 0, SEEK_SET) != 0 || fread(buf, 1, want, out) != want) {
      got = file_failure(TRANSFER_FILE_WRITE, got.bytes);
    }
  }
  // Only read from here on, and removed next: a failed close loses nothing.
  (void)fclose(out);
  drop_temp();
  return got;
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

transfer_outcome read_from_file(reader_line &line, const char *path, const char *command,
                                long long limit, progress &shown) {
  FILE *in = host_open_regular(path);
  if (in == nullptr) return file_failure(TRANSFER_FILE_OPEN, 0);
  // The first block is read before the reader is told to expect data, so a
  // file that cannot be read stops nothing halfway.
  unsigned char block[RESTORE_BLOCK];
  size_t got = read_block(in, block, limit);
  if (got == 0 && ferror(in)) {
    transfer_outcome failed = file_failure(TRANSFER_FILE_READ, 0);
    (void)fclose(in);
    return failed;
  }
  if (send_command(line, command) != 0) {
    (void)fclose(in);
    return transfer_outcome{TRANSFER_PORT_WRITE, 0, 0};
  }
  line.pause(RESTORE_START_PAUSE_MS);

  transfer_outcome sent = {TRANSFER_DONE, 0, 0};
  long long taken = 0;
  progress_begin(shown, TRANSFER_RESTORE);
  while (got > 0) {
    taken += static_cast<long long>(got);
    if (line.send_block(block, RESTORE_BLOCK) != RESTORE_BLOCK) {
      sent.result = TRANSFER_PORT_WRITE;
      break;
    }
    sent.bytes += RESTORE_BLOCK;
    progress_step(shown, sent.bytes);
    line.pause(RESTORE_BLOCK_PAUSE_MS);
    got = read_block(in, block, limit >= 0 ? limit - taken : -1);
  }
  progress_end(shown);
  if (sent.result == TRANSFER_DONE && ferror(in)) {
    sent = file_failure(TRANSFER_FILE_READ, sent.bytes);
  }
  // Only read: a failed close loses nothing.
  (void)fclose(in);
  return sent;
}

void abandon_transfer() {
  if (temp_in_use) host_remove(temp_name);
}
