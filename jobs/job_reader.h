// SPDX-License-Identifier: MIT
// The reader a job talks to: the port chosen (given, or config.ini's as the
// menu reads it) opened, or a line already open; its header asked for and
// checked; and how a failed transfer is said.
//
// Errors: as every job (job.h): a function that fails has said why in one
// line through the context, and returns the exit status.
#ifndef TOLLENBRIX_JOB_READER_H
#define TOLLENBRIX_JOB_READER_H

#include "header.h"
#include "job.h"
#include "line.h"
#include "reader.h"
#include "settings.h"

#include <memory>
#include <string>
#include <vector>

// The reader a job uses: a port to open, or a reader made already (the
// tests' stand-in), which the job then neither opens nor closes.
struct reader_choice {
  port_choice port;        // with given: its name and rate, for the words
  cartridge_reader *given; // nullptr: open port
};

// A job's reader: the port, the reader on it and the header it read. The
// port is closed when this goes, if close_reader has not closed it before.
struct job_reader {
  opened_port port;
  std::unique_ptr<cartridge_reader> own; // the reader on a port the job opened
  cartridge_reader *device;              // own's, or the one given; nullptr once closed
  header_info header;
  job_reader() : port{-1, 0, ""}, device(nullptr), header{} {}
  job_reader(const job_reader &) = delete;
  job_reader &operator=(const job_reader &) = delete;
};

// What a job's result keeps of its reader: the port it opened and the
// header it read.
struct reader_found {
  opened_port port;   // the index -1 and the name "" until a port is open
  bool header_read;   // the header was read, and it can be a cartridge's
  header_info header; // when header_read
};

// Returns what reader found: its port, and the header it has read.
reader_found found_of(const job_reader &reader);

// Returns what in config keeps the menu from using it, looking at its port
// index and at its rate where asked: "the port index 99", "a rate of 0
// baud", both joined by " and ", or "" when nothing does.
std::string config_faults(const settings &config, bool index, bool rate);

// Returns the line that says config.ini holds faults, ended by the words
// of its remedy (REMEDY_GOOD_CONFIG) as events give them.
std::string config_remedy(const std::string &faults, job_events &events);

// Opens the chosen reader into reader and asks for its header: a port is
// opened and settled (the two seconds a reader that resets on open needs,
// and the rest of a stopped read waited out, told to the events as it is
// dropped), and a note said when its driver runs another rate. A header that cannot be a
// cartridge's (an empty slot, a garbled reply) stops the job before
// anything is dumped or written. Returns EXIT_DONE, or the exit status
// after saying why, with the port closed again.
int open_reader(job_reader &reader, const reader_choice &choice, job_context &context);

// Closes the port of reader, when the job opened it and it is still open.
void close_reader(job_reader &reader);

// Says why a transfer on port failed, naming file where it is the file's
// fault. Returns the exit status: EXIT_USAGE for a file that cannot be
// read or created, EXIT_FAILED for the line, a file whose writing failed,
// or a transfer the user stopped; EXIT_DONE for one that did not fail.
int transfer_failed(job_context &context, const transfer_outcome &got, const char *file,
                    const opened_port &port);

// Says why a file's transfer failed (a result of TRANSFER_FILE_*), naming
// file. Returns the exit status: EXIT_FAILED for a file whose writing
// failed (a full disk), EXIT_USAGE for one that cannot be read or created.
int file_failed(job_context &context, const transfer_outcome &got, const char *file);

// Returns the line that says what a wait for a quiet line waits for, at
// its start: "the reader is still sending a stopped read: 40 KiB, about 7 s".
std::string drain_words(const drain_progress &progress);

#endif
