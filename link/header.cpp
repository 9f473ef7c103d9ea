// SPDX-License-Identifier: MIT
// The header exchange: the reply gathered whole, parsed and said in words.
#include "header.h"

#include "cartridge_header.h"
#include "protocol.h"
#include "settings.h"

#include <cstdio>
#include <cstring>

namespace {

// Tells whether a title line as it came is text (printable ASCII, a colour
// flag after 15 characters aside) and whether it is blank (only 0xFF and
// 0x00 bytes, as an empty slot reads).
void title_kind(const char *line, bool *text, bool *blank) {
  size_t length = strlen(line);
  *text = true;
  *blank = length > 0;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    bool flag = i == TITLE_MAX - 1 && length == TITLE_MAX && (c == 0x80 || c == 0xC0);
    if ((c < 0x20 || c > 0x7E) && !flag) *text = false;
    if (c != 0xFF && c != 0x00) *blank = false;
  }
}

// Returns the code a reply line holds; a line the reply did not have (null) is 0.
int code_line(const char *line) { return line != nullptr ? decimal_field(line, strlen(line)) : 0; }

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

bool reply_complete(const char *reply, int n) {
  int lines = 0;
  bool in_line = false;
  for (int i = 0; i < n; ++i) {
    if (reply[i] == '\0') return true;
    bool separator = reply[i] == '\r' || reply[i] == '\n';
    if (separator && in_line) ++lines;
    in_line = !separator;
  }
  // After a carriage return a line feed may still be coming.
  return lines >= REPLY_LINES && n > 0 && reply[n - 1] == '\n';
}

int reply_quiet_ms(int baudrate) {
  if (baudrate <= 0) return REPLY_QUIET_MIN_MS;
  // A character is 10 bits on the line: 91 ms at 110 baud.
  long long ms = REPLY_QUIET_CHARACTERS * 10000LL / baudrate;
  return ms > REPLY_QUIET_MIN_MS ? static_cast<int>(ms) : REPLY_QUIET_MIN_MS;
}

transfer_outcome gather_header_reply(reader_line &line, int baudrate, char *reply) {
  reply[0] = '\0';
  if (send_command(line, READER_HEADER) != 0) return transfer_outcome{TRANSFER_PORT_WRITE, 0, 0};
  unsigned char *bytes = reinterpret_cast<unsigned char *>(reply);
  int n = 0;
  for (int poll = 0; poll < READER_SILENT_POLLS && n == 0; ++poll) {
    n = line.wait(bytes, REPLY_SIZE - 1, poll == 0 ? 0 : READER_POLL_WAIT_MS);
  }
  if (n < 0) return transfer_outcome{TRANSFER_PORT_READ, 0, 0};
  // The first read may hold only a part: a slow line, or an adapter that
  // hands bytes over in packets. What is left behind would otherwise be
  // taken for the start of the next exchange.
  int quiet = reply_quiet_ms(baudrate);
  while (n > 0 && n < REPLY_SIZE - 1 && !reply_complete(reply, n)) {
    int more = line.wait(bytes + n, REPLY_SIZE - 1 - n, quiet);
    if (more < 0) return transfer_outcome{TRANSFER_PORT_READ, 0, n};
    if (more == 0) break;
    n += more;
  }
  reply[n] = '\0';
  return transfer_outcome{TRANSFER_DONE, 0, n};
}

header_info parse_header_reply(char *reply) {
  header_info header = {};
  // A title of sixteen NUL bytes (homebrew, test ROMs) comes as an empty
  // first line, which the split drops with the other empty lines.
  bool empty_first = reply[0] == '\r' || reply[0] == '\n';
  char *lines[REPLY_LINES] = {};
  int count = split_reply_lines(reply, lines, REPLY_LINES);
  char blank[1] = "";
  if (empty_first && count == REPLY_LINES - 1) {
    for (int i = REPLY_LINES - 1; i > 0; --i)
      lines[i] = lines[i - 1];
    lines[0] = blank;
    count = REPLY_LINES;
  }
  header.lines = count < REPLY_LINES ? count : REPLY_LINES;
  if (header.lines > 0) {
    title_kind(lines[0], &header.title_text, &header.title_blank);
    // Shown and named by the cartridge's own title rule: no colour flag,
    // no byte a file name or a terminal would take for something else.
    cartridge_title_text(lines[0], lines[0], strlen(lines[0]) + 1);
    header.title_line = lines[0];
    snprintf(header.title, sizeof header.title, "%s", lines[0]);
  }
  header.type = code_line(lines[1]);
  header.rom_code = code_line(lines[2]);
  header.ram_code = code_line(lines[3]);
  return header;
}

bool header_plausible(const header_info &header, char *out, size_t size) {
  if (header.title_blank) {
    snprintf(out, size, "blank");
  } else if (header.lines < REPLY_LINES) {
    snprintf(out, size, "the reader's reply has %d of its four lines", header.lines);
  } else if (!header.title_text) {
    snprintf(out, size, "its title is no text");
  } else if (cartridge_type_words(header.type) == nullptr) {
    snprintf(out, size, "cartridge type %d is no cartridge's", header.type);
  } else if (rom_size_words(header.rom_code, header.type) == nullptr) {
    snprintf(out, size, "ROM-size code %d is no cartridge's", header.rom_code);
  } else if (ram_size_words(header.ram_code, header.type) == nullptr) {
    snprintf(out, size, "RAM-size code %d is no cartridge's", header.ram_code);
  } else {
    return true;
  }
  return false;
}

long long header_dump_bytes(const header_info &header, transfer_kind kind) {
  if (kind == TRANSFER_ROM) return header.lines > 2 ? cartridge_rom_bytes(header.rom_code) : -1;
  return header.lines > 3 ? cartridge_ram_bytes(header.ram_code, header.type) : -1;
}

void write_header_report(FILE *out, const header_info &header, bool blank_first) {
  if (header.lines > 0)
    fprintf(out, "%sGame title... %s\n", blank_first ? "\n" : "", header.title_line.c_str());
  if (header.lines > 1) fprintf(out, "MBC type... %s\n", cartridge_type_name(header.type));
  if (header.lines > 2) {
    fprintf(out, "ROM size... %s\n", rom_size_name(header.rom_code, header.type));
  }
  if (header.lines > 3) {
    fprintf(out, "RAM size... %s\n", ram_size_name(header.ram_code, header.type));
  }
  fflush(out);
}
