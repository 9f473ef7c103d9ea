// The header report: the reader's reply to "HEADER\n" is four text lines,
// the title and the type, ROM-size and RAM-size codes in decimal.
#include "header.h"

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

struct code_name {
  int code;
  const char *name;
};

const code_name cartridge_types[] = {
    {0, "ROM ONLY"},
    {1, "MBC1"},
    {2, "MBC1+RAM"},
    {3, "MBC1+RAM+BATTERY"},
    {5, "MBC2"},
    {6, "MBC2+BATTERY"},
    {8, "ROM+RAM"},
    {9, "ROM+RAM+BATTERY"},
    {11, "MMM01"},
    {12, "MMM01+RAM"},
    {13, "MMM01+RAM+BATTERY"},
    {15, "MBC3+TIMER+BATTERY"},
    {16, "MBC3+TIMER+RAM+BATTERY"},
    {17, "MBC3"},
    {18, "MBC3+RAM"},
    {19, "MBC3+RAM+BATTERY"},
    {21, "MBC4"},
    {22, "MBC4+RAM"},
    {23, "MBC4+RAM+BATTERY"},
    {25, "MBC5"},
    {26, "MBC5+RAM"},
    {27, "MBC5+RAM+BATTERY"},
    {28, "MBC5+RUMBLE"},
    {29, "MBC5+RUMBLE+RAM"},
    {30, "MBC5+RUMBLE+RAM+BATTERY"},
    {252, "Gameboy Camera"},
};

const code_name rom_sizes[] = {
    {0, "32KByte (no ROM banking)"}, {1, "64KByte (4 banks)"},    {2, "128KByte (8 banks)"},
    {3, "256KByte (16 banks)"},      {4, "512KByte (32 banks)"},  {5, "1MByte (64 banks)"},
    {6, "2MByte (128 banks)"},       {7, "4MByte (256 banks)"},   {82, "1.1MByte (72 banks)"},
    {83, "1.2MByte (80 banks)"},     {84, "1.5MByte (96 banks)"},
};

const code_name ram_sizes[] = {
    {0, "None"},
    {1, "2 KBytes"},
    {2, "8 KBytes"},
    {3, "32 KBytes (4 banks of 8Kbytes)"},
    {4, "128 KBytes (16 banks of 8Kbytes)"},
};

template <size_t N> const char *look_up(const code_name (&table)[N], int code) {
  for (const code_name &entry : table) {
    if (entry.code == code) return entry.name;
  }
  return "Not found";
}

bool is_mbc1(int cartridge_type) { return cartridge_type >= 1 && cartridge_type <= 3; }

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

const char *cartridge_type_name(int code) { return look_up(cartridge_types, code); }

const char *rom_size_name(int code, int cartridge_type) {
  // MBC1 cannot reach the banks 0x20, 0x40 and 0x60, so it has fewer.
  if (code == 5 && is_mbc1(cartridge_type)) return "1MByte (63 banks)";
  if (code == 6 && is_mbc1(cartridge_type)) return "2MByte (125 banks)";
  return look_up(rom_sizes, code);
}

const char *ram_size_name(int code, int cartridge_type) {
  // MBC2 has its 512 half-bytes of RAM built in, and says 0 for them.
  if (code == 0 && cartridge_type == 6) return "512 bytes (nibbles)";
  return look_up(ram_sizes, code);
}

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
