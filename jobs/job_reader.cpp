// SPDX-License-Identifier: MIT
// The reader a job talks to, and how a failed transfer is said.
#include "job_reader.h"

#include "rs232.h"
#include "session.h"

#include <cerrno>
#include <cstring>

namespace {

// Opens the chosen port into opened. Returns EXIT_DONE, or EXIT_USAGE after
// saying why not.
int open_chosen_port(const port_choice &port, opened_port &opened, job_context &context) {
  // The settings are read even for a named port, because the rate may still have to come from
  // them.
  settings config = read_config(CONFIG_FILE);
  bool named = !port.name.empty();
  // A baud of 0 in the choice means none was asked for. Filling opened before anything can fail
  // lets a caller still report which port and rate were tried.
  opened = opened_port{config.port, port.baud != 0 ? port.baud : config.baud, ""};
  // What the job takes from the file is said to be the file's fault, with the remedy.
  std::string faults = config_faults(config, !named, port.baud == 0);
  if (!faults.empty()) {
    job_say(context, config_remedy(faults));
    return EXIT_USAGE;
  }
  int failed;
  // "COM3" or "3" gives 3, which opens index 2. Any other name, such as "/dev/ttyUSB0", gives 0
  // and is opened by its text in slot 0. With no name, the index from the settings stands.
  int number = named ? menu_port_number(port.name.c_str()) : 0;
  if (!named || number > 0) {
    if (number > 0) opened.index = number - 1;
    failed = RS232_OpenComport(opened.index, opened.baud);
    opened.name = RS232_DeviceName(opened.index);
  } else {
    opened.index = 0;
    failed = RS232_OpenComportName(opened.index, port.name.c_str(), opened.baud);
    opened.name = port.name;
  }
  if (failed != 0) {
    job_say(context, std::string("cannot open ") + RS232_OpenFailure());
    return EXIT_USAGE;
  }
  std::string rate = line_rate_note(opened.index, opened.name.c_str(), opened.baud);
  if (!rate.empty()) job_say(context, rate);
  // Reached only once the port is open. The matching link_closed is in close_reader, which depends
  // on the open flag open_reader sets after this returns.
  link_opened(opened.index);
  return EXIT_DONE;
}

// Asks the reader for the header and keeps it in reader. Returns EXIT_DONE,
// or EXIT_FAILED after a line saying why the header is no cartridge's.
int ask_header(job_reader &reader, job_context &context) {
  char reply[REPLY_SIZE];
  transfer_outcome got = gather_header_reply(*reader.line, reader.port.baud, reply);
  if (got.result != TRANSFER_DONE) {
    return transfer_failed(context, got, nullptr, reader.port);
  }
  // An exchange can end as TRANSFER_DONE with nothing received, so silence needs its own failure
  // before the reply is parsed.
  if (got.bytes == 0) {
    job_say(context, "no reply from the reader on " + reader.port.name);
    return EXIT_FAILED;
  }
  reader.header = parse_header_reply(reply);
  char why[128];
  if (!header_plausible(reader.header, why, sizeof why)) {
    // This must match the word header_plausible writes for a blank header. Any other reason is
    // quoted in the general message.
    if (strcmp(why, "blank") == 0) {
      job_say(context, "the header is blank: is a cartridge in the slot? Reseat it and try again");
    } else {
      job_say(context,
              job_text("the header makes no sense (%s): reseat the cartridge and try again", why));
    }
    return EXIT_FAILED;
  }
  return EXIT_DONE;
}

} // namespace

// Jobs that return early, as when a dump's path is refused, rely on this to close the port. After
// an explicit close it does nothing.
job_reader::~job_reader() { close_reader(*this); }

reader_found found_of(const job_reader &reader) {
  return reader_found{reader.port, true, reader.header};
}

int menu_port_number(const char *text) {
  if ((text[0] == 'C' || text[0] == 'c') && (text[1] == 'O' || text[1] == 'o') &&
      (text[2] == 'M' || text[2] == 'm')) {
    text += 3;
  }
  // Refuses an empty text, a bare "COM" and a leading zero such as "COM01", so 0 can stand for
  // "not a menu number".
  if (text[0] < '1' || text[0] > '9') return 0;
  int n = 0;
  // Stopping as soon as n passes RS232_PORT_COUNT keeps a long run of digits from overflowing. The
  // final test then turns leftover text or too large a number into 0.
  for (; *text >= '0' && *text <= '9' && n <= RS232_PORT_COUNT; ++text)
    n = n * 10 + (*text - '0');
  return *text == '\0' && n <= RS232_PORT_COUNT ? n : 0;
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

std::string config_remedy(const std::string &faults) {
  return std::string(CONFIG_FILE) + " holds " + faults +
         ", which the menu cannot use: tollenbrix config --port PORT --baud N writes one it can";
}

int open_reader(job_reader &reader, const reader_choice &choice, job_context &context) {
  if (context.cancel.load()) {
    job_say(context, "stopped as asked");
    return EXIT_FAILED;
  }
  // A line handed in by the caller stays the caller's: open is left false, so close_reader and the
  // destructor do not touch it. Its index is -1 because no port was opened here.
  if (choice.line != nullptr) {
    reader.port =
        opened_port{-1, choice.port.baud != 0 ? choice.port.baud : DEFAULT_BAUD, choice.port.name};
    reader.line = choice.line;
  } else {
    int status = open_chosen_port(choice.port, reader.port, context);
    if (status != EXIT_DONE) return status;
    // Set straight after the open succeeds, so every later way out closes the port.
    reader.open = true;
    reader.own.reset(new serial_line(reader.port.index));
    reader.line = reader.own.get();
  }
  // Stopped in the pause after the open: nothing is asked of the reader.
  if (context.cancel.load()) {
    job_say(context, "stopped as asked");
    close_reader(reader);
    return EXIT_FAILED;
  }
  int status = ask_header(reader, context);
  // Closing leaves reader.port filled in, and run_header copies it into its result when the header
  // fails.
  if (status != EXIT_DONE) close_reader(reader);
  return status;
}

void close_reader(job_reader &reader) {
  // Makes closing repeatable: dump closes after its reads, and the destructor calls this again.
  if (!reader.open) return;
  reader.open = false;
  link_closed();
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
