// SPDX-License-Identifier: MIT
// The reader as the menu, the jobs and the page see it: open and settle,
// the header, the dumps of the ROM and the save RAM, the write of the save
// RAM, and the wait until the line is quiet. How it is spoken (the command
// words, the waits, the silences that end a dump) is the implementation's:
// today one, the text protocol (text_reader.h). open_port_reader makes a
// reader from the port a front end chose.
//
// Errors: every call returns a transfer_outcome that says how it ended;
// nothing prints. A call that waits tells its watch how far it has got and
// ends as TRANSFER_CANCELLED when the watch asks it to stop.
#ifndef TOLLENBRIX_READER_H
#define TOLLENBRIX_READER_H

#include "header.h"
#include "line.h"
#include "progress.h"
#include "settings.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The port a front end chose: the one given, or config.ini's.
struct port_choice {
  std::string name; // a number 1 to 16, "COMn", or a device; "": config.ini's
  int baud;         // the rate, or 0 for config.ini's
};

// The port a reader is open on.
struct opened_port {
  int index;        // the serial layer's index it is open in, -1 for a line given
  int baud;         // the rate it is open at
  std::string name; // what the messages call it
};

// What a header read came to.
struct header_read {
  transfer_outcome got; // TRANSFER_DONE (bytes: the reply's length, 0 when none came), or how
                        // the line failed
  header_info header;   // the reply parsed, when bytes came
  long long drained;    // bytes of an earlier transfer dropped just before it was asked for
};

// Where a dump into a file goes, by the rules of write_to_file (transfer.h).
struct dump_file {
  const char *path;       // the file the dump takes the place of
  const char *short_path; // a short dump's place, or nullptr: a short dump is dropped
  const char *earlier;    // a differing file at path is first given this name, or nullptr
  bool *kept_earlier;     // set when it was; may be nullptr
};

// The reader the program drives. Each call but port returns once its
// exchange has ended; a command after a transfer that went wrong (or on a
// port just opened) first waits until the rest of that transfer has come,
// telling the watch's draining.
class cartridge_reader {
public:
  virtual ~cartridge_reader() = default;

  // Returns the port it is open on, for the words of a front end.
  virtual const opened_port &port() const = 0;

  // Readies a reader just opened: waits as long as one that resets when
  // its port opens needs, then until the line is quiet (a stopped read of
  // an earlier program may still be coming). Returns TRANSFER_DONE with the
  // bytes dropped, TRANSFER_NOT_QUIET, TRANSFER_PORT_READ or
  // TRANSFER_CANCELLED.
  virtual transfer_outcome settle(transfer_watch &watch) = 0;

  // Asks for the cartridge's header. A reply that cannot be a cartridge's
  // right after bytes were drained is asked for again, once.
  virtual header_read read_header(transfer_watch &watch) = 0;

  // Dumps the ROM or the save RAM (kind) of expected bytes (-1: unknown)
  // into out, all of it: TRANSFER_DONE, TRANSFER_SHORT (fewer came, then
  // nothing), TRANSFER_TOO_LONG, TRANSFER_NO_DATA, or how it failed.
  virtual transfer_outcome dump(transfer_kind kind, long long expected,
                                std::vector<unsigned char> &out, transfer_watch &watch) = 0;

  // As dump, into the file of where, put in place whole (transfer.h's
  // write_to_file), or TRANSFER_FILE_CREATE or TRANSFER_FILE_WRITE.
  virtual transfer_outcome dump_to_file(transfer_kind kind, long long expected,
                                        const dump_file &where, transfer_watch &watch) = 0;

  // Writes the size bytes of data into the cartridge's save RAM; the
  // outcome counts what went out.
  virtual transfer_outcome write_ram(const unsigned char *data, size_t size,
                                     transfer_watch &watch) = 0;

  // Waits until the line has been quiet after a transfer that went wrong,
  // dropping what comes, within the bounds of what may still come.
  // Returns TRANSFER_DONE with the bytes dropped, TRANSFER_NOT_QUIET,
  // TRANSFER_PORT_READ or TRANSFER_CANCELLED.
  virtual transfer_outcome drain(transfer_watch &watch) = 0;

  // Returns the time in milliseconds on the reader's clock, which never jumps.
  virtual long long now_ms() = 0;
};

// Returns n when text is a port number 1 to 16, alone or after "COM" in any
// case (the menu's index + 1), else 0.
int menu_port_number(const char *text);

// Why a port would not open, as the serial layer found it (rs232.h's
// RS232_OpenFailure): values for a front end's words.
struct open_failure {
  int kind;           // an rs232_open_kind, RS232_OPEN_NOT_FAILED when it opened
  std::string device; // what it tried to open, as a person knows it: "/dev/ttyUSB2", "COM3"
  std::string reason; // "no such device", "permission denied", ...
  std::string detail; // what it found out beside (who holds it, the group to join), or ""
};

// Returns true when failure is of a port that is not there, with nothing
// more found out: the front end's list of the ports is what helps.
bool open_failure_wants_list(const open_failure &failure);

// Returns the words of failure that follow "cannot open ": port (the front
// end's name of the port), ": " and the reason, then the detail in
// brackets; or, where the list of ports helps, the front end's words of it
// (remedy, which begins with its own separator).
std::string open_failure_words(const open_failure &failure, const std::string &port,
                               const std::string &remedy);

// What opening a reader came to.
struct reader_opening {
  int error;             // 0, or the serial layer's error of the open
  open_failure failure;  // why the open failed
  std::string rate_note; // the line that says the driver runs another rate, or ""
  opened_port port;      // the port chosen (its index and name also when the open failed)
};

// Makes the reader on the port of choice, config.ini's (config) where the
// choice leaves it open: a number or "COMn" names a port of the table, any
// other name a device. The port is taken into use for an interruption to
// release (session.h) and closes when the reader goes. early_end: a dump
// of exactly the header's size ends at a short quiet, not the silence.
// Returns the reader, or nullptr with why in opening.
std::unique_ptr<cartridge_reader> open_port_reader(const port_choice &choice,
                                                   const settings &config, bool early_end,
                                                   reader_opening &opening);

#endif
