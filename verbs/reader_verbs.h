// What the verbs that talk to the reader share: the reader a verb opened,
// its header, the progress line, and how a failed transfer is said.
//
// Errors: as the verbs (cli.h): a function that fails has said why in one
// line on standard error and returns the exit status.
#ifndef TOLLENBRIX_READER_VERBS_H
#define TOLLENBRIX_READER_VERBS_H

#include "cli.h"
#include "header.h"
#include "line.h"
#include "progress.h"

#include <cstdio>

// A verb's reader: the port it opened, the line on it, and the header it read.
struct verb_reader {
  opened_port port;
  serial_line line;
  char reply[REPLY_SIZE];
  header_info header;
  verb_reader() : port{}, line(-1), reply{}, header{} {}
};

// Opens the chosen port into reader and asks for its header, printing its
// lines to out unless that is nullptr (ask_header). Returns 0, or the exit
// status after saying why, with the port closed again.
int open_reader(verb_reader &reader, const port_choice &choice, FILE *out);

// Returns the display of a transfer of expected bytes (0: unknown), the
// step of a verb it is or nullptr: the progress line when standard error is
// a terminal, else nothing.
progress verb_progress(long long expected, const char *step);

// Says why a transfer on port failed, naming file where it is the file's
// fault. Returns the exit status: EXIT_USAGE for a file that cannot be
// read or created, EXIT_FAILED for the line or a file whose writing failed.
int transfer_failed(const transfer_outcome &got, const char *file, const opened_port &port);

// Asks the reader for the header and keeps it in reader, printing its lines
// to out unless that is nullptr. A header that cannot be a cartridge's (an
// empty slot, a garbled reply) stops the verb before anything is dumped or
// written. Returns 0, or EXIT_FAILED after a line saying why.
int ask_header(verb_reader &reader, FILE *out);

// The verbs end here: the port is closed and the status passed on.
int finish(int status);

#endif
