// SPDX-License-Identifier: MIT
// The line to the reader as the exchanges see it, and what an exchange
// comes to. The exchanges (the header reply, the dumps, the restore) take
// the line as a parameter: the serial port stands behind one implementation
// (serial_line), a scripted line behind the unit tests' own.
//
// Errors: every exchange returns a value saying what it found; when it
// failed, its result says how and, for a file, error holds the system's
// reason (errno). Nothing in this layer prints, but the progress display a
// caller chose and the header report a caller asks for.
#ifndef TOLLENBRIX_LINE_H
#define TOLLENBRIX_LINE_H

// A line to the reader. Every call returns at once or after the time it is
// given; none prints.
class reader_line {
public:
  virtual ~reader_line() = default;

  // Reads what has arrived, at most size bytes; when nothing has, waits up
  // to wait_ms for the first byte. Returns the count, 0 when nothing came,
  // or a negative number when the read failed (the device is gone).
  virtual int wait(unsigned char *buf, int size, int wait_ms) = 0;

  // Sends a command word one byte at a time. Returns 0, or a negative
  // number when a byte did not go out (and then sends no more).
  virtual int send_text(const char *text) = 0;

  // Sends size bytes in one write. Returns how many went out (fewer than
  // size when the write was cut), or a negative number when it failed.
  virtual int send_block(const unsigned char *buf, int size) = 0;

  // Drops what waits in the receive queue.
  virtual void flush() = 0;

  // Lets ms milliseconds pass: the pauses the protocol asks for.
  virtual void pause(int ms) = 0;

  // Returns the time in milliseconds on a clock that never jumps, by which
  // the silences of the protocol are measured.
  virtual long long now_ms() = 0;
};

// The reader's line on serial port index port, opened already.
class serial_line : public reader_line {
public:
  explicit serial_line(int port) : port_(port) {}
  int wait(unsigned char *buf, int size, int wait_ms) override;
  int send_text(const char *text) override;
  int send_block(const unsigned char *buf, int size) override;
  void flush() override;
  void pause(int ms) override;
  long long now_ms() override;

private:
  int port_;
};

// Sends a command word to the reader, after dropping whatever an earlier
// exchange left in the receive queue. Returns 0, or a negative number when
// it did not go out.
int send_command(reader_line &line, const char *command);

// What is being moved: the header's size and the progress marks differ.
enum transfer_kind {
  TRANSFER_ROM,     // a ROM dump: a mark every 32 KiB
  TRANSFER_SAVE,    // a save dump: a mark every KiB, catching up
  TRANSFER_RESTORE, // a restore: a mark every KiB, exactly once
};

// How an exchange ended.
enum transfer_result {
  TRANSFER_DONE = 0,
  TRANSFER_NO_DATA,     // not one byte arrived
  TRANSFER_SHORT,       // a dump: fewer bytes came than the header says, then nothing for the
                        // stall limit
  TRANSFER_TOO_LONG,    // a dump: more bytes came than any cartridge of the header has
  TRANSFER_PORT_READ,   // a read on the port failed: the device is gone or in error
  TRANSFER_PORT_WRITE,  // the command or a block did not go out
  TRANSFER_FILE_CREATE, // a dump: its file could not be created
  TRANSFER_FILE_WRITE,  // a dump: its file could not be written or put in place
  TRANSFER_FILE_OPEN,   // a restore: the save file could not be opened (or is not a file)
  TRANSFER_FILE_READ,   // a restore: the save file could not be read
  TRANSFER_FILE_SHORT,  // a restore: the save file holds fewer bytes than the save RAM
  TRANSFER_CANCELLED,   // the watch asked the transfer to stop (Ctrl-C, a Stop button)
  TRANSFER_NOT_QUIET,   // a drain: the line did not fall quiet within its bounds
};

// How many results there are: a new one goes above, before this moves on.
enum { TRANSFER_RESULTS = TRANSFER_NOT_QUIET + 1 };

// Returns the word of result, as the page's events and the JSON documents
// name it: "done", "no_data", "short", ..., "not_quiet".
const char *transfer_result_word(transfer_result result);

// What an exchange came to.
struct transfer_outcome {
  transfer_result result;
  int error;       // the system's error code (errno) of a file failure, else 0
  long long bytes; // the bytes received or sent (a restore counts whole blocks)
};

#endif
