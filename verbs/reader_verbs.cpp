// What the verbs that talk to the reader share.
#include "reader_verbs.h"

#include "host.h"
#include "say.h"
#include "session.h"

#include <cerrno>
#include <cstring>

// The terminal test is on stderr, where the line is drawn, so sending standard output to a file
// does not hide it.
progress verb_progress(long long expected, const char *step) {
  progress shown =
      progress_shown(host_is_terminal(stderr) ? PROGRESS_LINE : PROGRESS_NONE, expected);
  shown.step = step;
  return shown;
}

int transfer_failed(const transfer_outcome &got, const char *file, const opened_port &port) {
  const char *why = strerror(got.error);
  // Cases that break end in EXIT_USAGE below; those that return have EXIT_FAILED, or EXIT_DONE for
  // a transfer that did not fail.
  switch (got.result) {
  case TRANSFER_DONE:
    return EXIT_DONE;
  case TRANSFER_NO_DATA:
    say("no data from the reader on %s", port.name.c_str());
    return EXIT_FAILED;
  case TRANSFER_SHORT:
    say("the reader on %s stopped sending after %lld bytes", port.name.c_str(), got.bytes);
    return EXIT_FAILED;
  case TRANSFER_TOO_LONG:
    say("more bytes came from %s than any such cartridge holds: is it the reader's port?",
        port.name.c_str());
    return EXIT_FAILED;
  case TRANSFER_PORT_READ:
    say("cannot read from %s: the device is gone or in error", port.name.c_str());
    return EXIT_FAILED;
  case TRANSFER_PORT_WRITE:
    say("cannot write to %s: the reader takes no data", port.name.c_str());
    return EXIT_FAILED;
  case TRANSFER_FILE_CREATE:
    say("cannot create %s: %s", file, got.error == EISDIR ? "not a regular file" : why);
    break;
  case TRANSFER_FILE_WRITE:
    say("cannot write %s: %s", file, why);
    return EXIT_FAILED;
  case TRANSFER_FILE_OPEN:
    say("cannot open %s: %s", file, got.error == EINVAL ? "not a regular file" : why);
    break;
  case TRANSFER_FILE_READ:
    say("cannot read %s: %s", file, why);
    break;
  case TRANSFER_FILE_SHORT:
    say("%s is shorter than the cartridge's save RAM", file);
    break;
  }
  return EXIT_USAGE;
}

// Leaves the port open even on failure: open_reader closes it through finish.
int ask_header(verb_reader &reader, FILE *out) {
  transfer_outcome got = gather_header_reply(reader.line, reader.port.baud, reader.reply);
  if (got.result != TRANSFER_DONE) return transfer_failed(got, nullptr, reader.port);
  // An exchange can end as TRANSFER_DONE with no bytes at all, so silence is caught here, before
  // the reply is parsed.
  if (got.bytes == 0) {
    say("no reply from the reader on %s", reader.port.name.c_str());
    return EXIT_FAILED;
  }
  reader.header = parse_header_reply(reader.reply);
  char why[128];
  if (!header_plausible(reader.header, why, sizeof why)) {
    // The match is on the exact word header_plausible puts into why; if that word changes, an
    // empty slot gets the general message instead.
    if (strcmp(why, "blank") == 0) {
      say("the header is blank: is a cartridge in the slot? Reseat it and try again");
    } else {
      say("the header makes no sense (%s): reseat the cartridge and try again", why);
    }
    return EXIT_FAILED;
  }
  if (out != nullptr) write_header_report(out, reader.header, false);
  return EXIT_DONE;
}

int open_reader(verb_reader &reader, const port_choice &choice, FILE *out) {
  reader.port = open_chosen_port(choice);
  if (reader.port.status != EXIT_DONE) return reader.port.status;
  // ask_header talks through reader.line, so the line must be set first.
  reader.line = serial_line(reader.port.index);
  int status = ask_header(reader, out);
  // On success the port stays open, and the verb must close it with finish or link_closed; on
  // failure it is already closed, so verbs return the status directly.
  return status == EXIT_DONE ? EXIT_DONE : finish(status);
}

// Hands status back unchanged, so that a verb can close and leave in one return statement.
int finish(int status) {
  link_closed();
  return status;
}
