// SPDX-License-Identifier: MIT
// The reader protocol as the program speaks it: the command words, the
// waits and the sizes.
#ifndef TOLLENBRIX_PROTOCOL_H
#define TOLLENBRIX_PROTOCOL_H

#define READER_HEADER "HEADER\n"
#define READER_READROM "READROM\n"
#define READER_READRAM "READRAM\n"
#define READER_WRITERAM "WRITERAM\n"

enum {
  // A reader that resets when its port opens listens this long after.
  READER_START_PAUSE_MS = 2000,
  // How long a read that found nothing waits for the line before it counts
  // as empty. The header reply and the dumps give up after 50 empty reads
  // in a row, the first of which does not wait: 2.45 s of silence, counted
  // on the clock from the last byte.
  READER_POLL_WAIT_MS = 50,
  READER_SILENT_POLLS = 50,
  READER_SILENCE_MS = (READER_SILENT_POLLS - 1) * READER_POLL_WAIT_MS,
  // A reader that sends nothing for this long before the bytes its header
  // announced have all come has stopped: the dump is short.
  READER_STALL_MS = 10000,
  // Where the caller asks for it (the verbs), a dump that has brought
  // exactly the header's size ends once the line is this quiet (or quiet for
  // 32 characters' time, when that is longer), not after the silence.
  READER_EARLY_END_MIN_MS = 100,
  READER_EARLY_END_CHARACTERS = 32,
  // The header's reply is whole once its four lines have come and the line
  // has been quiet this long (or for 5 characters' time, when that is longer).
  REPLY_QUIET_MIN_MS = 300,
  REPLY_QUIET_CHARACTERS = 5,
  // A dump that brings more than twice the header's size, or than twice the
  // largest cartridge's 8 MiB without a size, is no cartridge's: a port
  // that is not the reader's, or a device that streams.
  READER_DUMP_CAP_FACTOR = 2,
  READER_DUMP_CAP_UNKNOWN = 16 * 1024 * 1024,
  // A dump is read this many bytes at a time.
  READER_DUMP_READ = 4095,
  // A restore: the pause after the command, the block and the pause after each.
  RESTORE_START_PAUSE_MS = 500,
  RESTORE_BLOCK = 64,
  RESTORE_BLOCK_PAUSE_MS = 5,
};

#endif
