// SPDX-License-Identifier: MIT
// The one place a reader is made from the port a front end chose.
#include "reader.h"

#include "rs232.h"
#include "session.h"
#include "text_reader.h"

// Takes "COM3", "com3" or plain "3" as 3, counted from 1; returns 0 for a leading zero, trailing
// characters or a number above RS232_PORT_COUNT, so 0 means the text is not a menu number.
int menu_port_number(const char *text) {
  if ((text[0] == 'C' || text[0] == 'c') && (text[1] == 'O' || text[1] == 'o') &&
      (text[2] == 'M' || text[2] == 'm')) {
    text += 3;
  }
  if (text[0] < '1' || text[0] > '9') return 0;
  int n = 0;
  // Stopping once n passes the count keeps a long run of digits from overflowing int; the return
  // below then refuses it.
  for (; *text >= '0' && *text <= '9' && n <= RS232_PORT_COUNT; ++text)
    n = n * 10 + (*text - '0');
  return *text == '\0' && n <= RS232_PORT_COUNT ? n : 0;
}

bool open_failure_wants_list(const open_failure &failure) {
  return failure.kind == RS232_OPEN_MISSING && failure.detail.empty();
}

// The remedy is added only when the port is missing and there is no detail; otherwise a detail, if
// present, follows in parentheses.
std::string open_failure_words(const open_failure &failure, const std::string &port,
                               const std::string &remedy) {
  std::string words = port + ": " + failure.reason;
  if (open_failure_wants_list(failure)) return words + remedy;
  return failure.detail.empty() ? words : words + " (" + failure.detail + ")";
}

// Returns null when the port does not open, with the reason in opening.failure; opening is
// overwritten whole first, so nothing of an earlier attempt stays.
std::unique_ptr<cartridge_reader> open_port_reader(const port_choice &choice,
                                                   const settings &config, bool early_end,
                                                   reader_opening &opening) {
  bool named = !choice.name.empty();
  opening =
      reader_opening{0, open_failure{RS232_OPEN_NOT_FAILED, "", "", ""}, "",
                     opened_port{config.port, choice.baud != 0 ? choice.baud : config.baud, ""}};
  opened_port &port = opening.port;
  int number = named ? menu_port_number(choice.name.c_str()) : 0;
  if (!named || number > 0) {
    // Menu numbers count from 1 and indexes from 0: "COM3" opens index 2. Without a name the index
    // stays config.port.
    if (number > 0) port.index = number - 1;
    opening.error = RS232_OpenComport(port.index, port.baud);
    if (port.index >= 0 && port.index < RS232_PORT_COUNT) port.name = RS232_DeviceName(port.index);
  } else {
    // A name that is no menu number is opened by that name, under index 0.
    port.index = 0;
    opening.error = RS232_OpenComportName(port.index, choice.name.c_str(), port.baud);
    port.name = choice.name;
  }
  if (opening.error != 0) {
    rs232_open_failure why = RS232_OpenFailure();
    opening.failure = open_failure{why.kind, why.device, why.reason, why.detail};
    return nullptr;
  }
  opening.rate_note = line_rate_note(port.index, port.name.c_str(), port.baud);
  link_opened(port.index);
  return std::unique_ptr<cartridge_reader>(
      new text_reader(std::unique_ptr<reader_line>(new serial_line(port.index)), port, early_end));
}
