// What the verbs that talk to the reader share.
#include "reader_verbs.h"

#include "host.h"
#include "say.h"
#include "session.h"

#include <cerrno>
#include <cstring>

progress verb_progress(long long expected, const char *step) {
  progress shown =
      progress_shown(host_is_terminal(stderr) ? PROGRESS_LINE : PROGRESS_NONE, expected);
  shown.step = step;
  return shown;
}

// Says why a transfer on port failed, naming file where it is the file's
// fault. Returns the exit status: EXIT_USAGE for a file that cannot be
// read or created, EXIT_FAILED for the line or a file whose writing failed.
int transfer_failed(const transfer_outcome &got, const char *file, const opened_port &port) {
  const char *why = strerror(got.error);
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

// Asks the reader for the header and keeps it in reader, printing its lines
// to out unless that is nullptr. Returns 0, or EXIT_FAILED after a line
// saying why there is none.
int ask_header(verb_reader &reader, FILE *out) {
  transfer_outcome got = gather_header_reply(reader.line, reader.port.baud, reader.reply);
  if (got.result != TRANSFER_DONE) return transfer_failed(got, nullptr, reader.port);
  if (got.bytes == 0) {
    say("no reply from the reader on %s", reader.port.name.c_str());
    return EXIT_FAILED;
  }
  reader.header = parse_header_reply(reader.reply);
  char why[128];
  if (!header_plausible(reader.header, why, sizeof why)) {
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

// The verbs end here: the port is closed and the status passed on.
int finish(int status) {
  link_closed();
  return status;
}
