// SPDX-License-Identifier: MIT
// The reader a job talks to, and how a failed transfer is said.
#include "job_reader.h"

#include "rs232.h"

#include <cerrno>
#include <cstring>

namespace {

// Opens the chosen port into reader. Returns EXIT_DONE, or EXIT_USAGE after
// saying why not.
int open_chosen_port(const port_choice &port, job_reader &reader, job_context &context) {
  settings config = read_config(CONFIG_FILE);
  // What the job takes from the file is said to be the file's fault, with the remedy.
  std::string faults = config_faults(config, port.name.empty(), port.baud == 0);
  if (!faults.empty()) {
    reader.port = opened_port{config.port, port.baud != 0 ? port.baud : config.baud, ""};
    job_say(context, config_remedy(faults, context.events));
    return EXIT_USAGE;
  }
  reader_opening opening;
  reader.own = open_port_reader(port, config, true, opening);
  reader.port = opening.port;
  if (reader.own == nullptr) {
    job_say(context,
            "cannot open " +
                open_failure_words(opening.failure,
                                   context.events.port_words(port.name, opening.failure.device),
                                   job_remedy_words(context, job_remedy{REMEDY_LIST_PORTS, ""})));
    return EXIT_USAGE;
  }
  reader.device = reader.own.get();
  if (!opening.rate_note.empty()) job_say(context, opening.rate_note);
  return EXIT_DONE;
}

// Says why a header that came after the rest of an earlier transfer, or
// none, cannot be a cartridge's; or, when none came before it, the advice
// for the cartridge. Returns EXIT_FAILED.
int header_refused(const header_read &r, job_reader &reader, job_context &context) {
  char why[128];
  bool blank = !header_plausible(r.header, why, sizeof why) && strcmp(why, "blank") == 0;
  if (r.got.bytes == 0) {
    job_say(context, "no reply from the reader on " + reader.port.name);
  } else if (r.drained > 0 && !blank) {
    // What came may be the rest of the earlier transfer: no cartridge is to blame.
    job_say(context, job_text("the header makes no sense (%s) after the rest of an earlier read "
                              "came from %s: wait until the reader is quiet and try again",
                              why, reader.port.name.c_str()));
  } else if (blank) {
    job_say(context, "the header is blank: is a cartridge in the slot? Reseat it and try again");
  } else {
    job_say(context,
            job_text("the header makes no sense (%s): reseat the cartridge and try again", why));
  }
  return EXIT_FAILED;
}

// Readies the reader and asks it for the header, which it keeps in reader.
// Returns EXIT_DONE, or EXIT_FAILED after a line saying why the header is
// no cartridge's.
int ask_header(job_reader &reader, bool opened, job_context &context) {
  job_watch watch(context, transfer_start{TRANSFER_ROM, 0, 0, ""});
  if (opened) {
    transfer_outcome settled = reader.device->settle(watch);
    // Stopped in the wait: nothing was asked of the reader.
    if (settled.result == TRANSFER_CANCELLED) settled.bytes = 0;
    if (settled.result != TRANSFER_DONE)
      return transfer_failed(context, settled, nullptr, reader.port);
  }
  header_read r = reader.device->read_header(watch);
  if (r.got.result != TRANSFER_DONE) return transfer_failed(context, r.got, nullptr, reader.port);
  reader.header = r.header;
  char why[128];
  if (r.got.bytes == 0 || !header_plausible(reader.header, why, sizeof why))
    return header_refused(r, reader, context);
  return EXIT_DONE;
}

} // namespace

reader_found found_of(const job_reader &reader) {
  return reader_found{reader.port, true, reader.header};
}

// index and rate tell which values the job really takes from the file. One the request overrides
// is not checked, so a bad stored port does not block a port named by the user.
std::string config_faults(const settings &config, bool index, bool rate) {
  std::string faults;
  if (index && (config.port < 0 || config.port >= RS232_PORT_COUNT)) {
    faults = "the port index " + std::to_string(config.port);
  }
  if (rate && !RS232_IsBaudrate(config.baud)) {
    // With both at fault the text joins up, as in "the port index -1 and a rate of 7 baud".
    faults +=
        (faults.empty() ? "" : " and ") + ("a rate of " + std::to_string(config.baud)) + " baud";
  }
  return faults;
}

std::string config_remedy(const std::string &faults, job_events &events) {
  return std::string(CONFIG_FILE) + " holds " + faults +
         events.remedy(job_remedy{REMEDY_GOOD_CONFIG, CONFIG_FILE});
}

int open_reader(job_reader &reader, const reader_choice &choice, job_context &context) {
  if (context.cancel.load()) {
    job_say(context, "stopped as asked");
    return EXIT_FAILED;
  }
  bool opened = choice.given == nullptr;
  if (!opened) {
    reader.port = choice.given->port();
    reader.device = choice.given;
  } else {
    int status = open_chosen_port(choice.port, reader, context);
    if (status != EXIT_DONE) return status;
  }
  int status = ask_header(reader, opened, context);
  if (status != EXIT_DONE) close_reader(reader);
  return status;
}

void close_reader(job_reader &reader) {
  reader.device = nullptr;
  reader.own.reset();
}

std::string drain_words(const drain_progress &progress) {
  if (progress.left >= 0) {
    return job_text("the reader is still sending a stopped read: %lld KiB, about %lld s",
                    (progress.left + 1023) / 1024, progress.seconds_left);
  }
  // A new process knows nothing of the read an earlier one stopped.
  return job_text("the reader is still sending a stopped read, whose size is not known here: "
                  "waiting for its end, at most %lld min",
                  (progress.most_seconds + 59) / 60);
}

// Says one line for a failed outcome and returns its exit status; TRANSFER_DONE says nothing. file
// is used only by the results passed on to file_failed, so an exchange without a file can give
// null.
int transfer_failed(job_context &context, const transfer_outcome &got, const char *file,
                    const opened_port &port) {
  const char *name = port.name.c_str();
  switch (got.result) {
  case TRANSFER_DONE:
    return EXIT_DONE;
  case TRANSFER_NO_DATA:
    job_say(context, job_text("no data from the reader on %s", name));
    return EXIT_FAILED;
  case TRANSFER_SHORT:
    job_say(context,
            job_text("the reader on %s stopped sending after %lld bytes", name, got.bytes));
    return EXIT_FAILED;
  case TRANSFER_TOO_LONG:
    // The header came from this port: it is the reader that goes on sending.
    job_say(context, job_text("more bytes came from %s than any such cartridge holds: the reader "
                              "went on sending, as a device that streams does",
                              name));
    return EXIT_FAILED;
  case TRANSFER_NOT_QUIET:
    job_say(context, job_text("the reader on %s did not fall quiet after a read that went wrong, "
                              "so nothing more is asked of it: unplug it and plug it in again",
                              name));
    return EXIT_FAILED;
  case TRANSFER_PORT_READ:
    job_say(context, job_text("cannot read from %s: the device is gone or in error", name));
    return EXIT_FAILED;
  case TRANSFER_PORT_WRITE:
    job_say(context, job_text("cannot write to %s: the reader takes no data", name));
    return EXIT_FAILED;
  case TRANSFER_CANCELLED:
    job_say(context, got.bytes > 0 ? job_text("stopped as asked, after %lld bytes", got.bytes)
                                   : std::string("stopped as asked"));
    return EXIT_FAILED;
  default:
    return file_failed(context, got, file);
  }
}

// A failed write gives EXIT_FAILED at once. The other cases break out to EXIT_USAGE, since there
// the file itself could not be used.
int file_failed(job_context &context, const transfer_outcome &got, const char *file) {
  // The error number comes from the outcome, not errno, which later calls may have changed.
  const char *why = strerror(got.error);
  switch (got.result) {
  case TRANSFER_FILE_WRITE:
    job_say(context, job_text("cannot write %s: %s", file, why));
    return EXIT_FAILED;
  case TRANSFER_FILE_OPEN:
    job_say(context,
            job_text("cannot open %s: %s", file, got.error == EINVAL ? "not a regular file" : why));
    break;
  case TRANSFER_FILE_READ:
    job_say(context, job_text("cannot read %s: %s", file, why));
    break;
  case TRANSFER_FILE_SHORT:
    job_say(context, job_text("%s is shorter than the cartridge's save RAM", file));
    break;
  // Every result not named above ends here and is said as a failure to create the file, so a new
  // kind of result needs its own case.
  default:
    job_say(context, job_text("cannot create %s: %s", file,
                              got.error == EISDIR ? "not a regular file" : why));
    break;
  }
  return EXIT_USAGE;
}
