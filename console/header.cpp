// The header report: the reader's reply to "HEADER\n" is four text lines,
// the title and the type, ROM-size and RAM-size codes in decimal.
#include "header.h"

#include "cartridge_header.h"
#include "reader_link.h"
#include "rs232.h"
#include "settings.h"

#include <cstdio>
#include <cstring>

char gametitle[TITLE_KEEP + 1];
int headercounter = 0;
int cartridgeType = 0;
int romSizeCode = 0;
int ramSizeCode = 0;

namespace {

enum { REPLY_LINES = 4, REPLY_QUIET_MIN_MS = 300, REPLY_QUIET_CHARACTERS = 5 };

// Takes one reply line, chosen by headercounter, and prints it in words to
// out unless that is nullptr.
void report_line(const char *line, FILE *out, int blank_first) {
  const char *label = nullptr;
  const char *words = line;
  switch (headercounter) {
  case 0:
    label = blank_first ? "\nGame title... " : "Game title... ";
    snprintf(gametitle, sizeof gametitle, "%s", line);
    break;
  case 1:
    label = "MBC type... ";
    cartridgeType = decimal_field(line, strlen(line));
    words = cartridge_type_name(cartridgeType);
    break;
  case 2:
    label = "ROM size... ";
    romSizeCode = decimal_field(line, strlen(line));
    words = rom_size_name(romSizeCode, cartridgeType);
    break;
  case 3:
    label = "RAM size... ";
    ramSizeCode = decimal_field(line, strlen(line));
    words = ram_size_name(ramSizeCode, cartridgeType);
    break;
  default:
    return;
  }
  if (out != nullptr) fprintf(out, "%s%s\n", label, words);
}

} // namespace

int split_reply_lines(char *reply, char **lines, int max_lines) {
  int count = 0;
  char *p = reply;
  while (*p != '\0') {
    while (*p == '\r' || *p == '\n')
      ++p;
    if (*p == '\0') break;
    char *start = p;
    while (*p != '\0' && *p != '\r' && *p != '\n')
      ++p;
    if (*p != '\0') *p++ = '\0';
    if (count < max_lines) lines[count] = start;
    ++count;
  }
  return count;
}

int reply_complete(const char *reply, int n) {
  int lines = 0;
  bool in_line = false;
  for (int i = 0; i < n; ++i) {
    if (reply[i] == '\0') return 1;
    bool separator = reply[i] == '\r' || reply[i] == '\n';
    if (separator && in_line) ++lines;
    in_line = !separator;
  }
  // After a carriage return a line feed may still be coming.
  return lines >= REPLY_LINES && n > 0 && reply[n - 1] == '\n' ? 1 : 0;
}

int reply_quiet_ms(int baudrate) {
  if (baudrate <= 0) return REPLY_QUIET_MIN_MS;
  // A character is 10 bits on the line: 91 ms at 110 baud.
  long long ms = REPLY_QUIET_CHARACTERS * 10000LL / baudrate;
  return ms > REPLY_QUIET_MIN_MS ? static_cast<int>(ms) : REPLY_QUIET_MIN_MS;
}

int gather_header_reply(char *reply) {
  reply[0] = '\0';
  if (send_command(READER_HEADER) != 0) return REPLY_NOT_SENT;
  unsigned char *bytes = reinterpret_cast<unsigned char *>(reply);
  int n = 0;
  for (int poll = 0; poll < READER_SILENT_POLLS && n == 0; ++poll) {
    n = RS232_WaitComport(cport_nr, bytes, REPLY_SIZE - 1, poll == 0 ? 0 : READER_POLL_WAIT_MS);
  }
  if (n < 0) return REPLY_READ_FAILED;
  // The first read may hold only a part: a slow line, or an adapter that
  // hands bytes over in packets. What is left behind would otherwise be
  // taken for the start of the next exchange.
  int quiet = reply_quiet_ms(bdrate);
  while (n > 0 && n < REPLY_SIZE - 1 && !reply_complete(reply, n)) {
    int more = RS232_WaitComport(cport_nr, bytes + n, REPLY_SIZE - 1 - n, quiet);
    if (more < 0) return REPLY_READ_FAILED;
    if (more == 0) break;
    n += more;
  }
  reply[n] = '\0';
  return n;
}

void report_header(char *reply, FILE *out, int blank_first) {
  headercounter = 0;
  char *lines[REPLY_LINES];
  int count = split_reply_lines(reply, lines, REPLY_LINES);
  for (int i = 0; i < count && i < REPLY_LINES; ++i) {
    report_line(lines[i], out, blank_first);
    ++headercounter;
  }
  if (out != nullptr) fflush(out);
}

void read_header() {
  static char reply[REPLY_SIZE];
  int n = gather_header_reply(reply);
  if (n == REPLY_NOT_SENT) {
    puts("\nCan not write to comport");
  } else if (n == REPLY_READ_FAILED) {
    puts("\nCan not read from comport");
  } else {
    report_header(reply, stdout, 1);
  }
}
