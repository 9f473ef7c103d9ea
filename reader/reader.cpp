// SPDX-License-Identifier: MIT
// tollenbrix-reader: a virtual cartridge reader on a pseudo-terminal.
//
// It answers the reader protocol as a real reader would, for a ROM image and
// save file of your choosing or a built-in demo cartridge, and can misbehave
// on purpose (paced, late, split, pausing, silent, hanging up) for the tests.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cartridge_header.h"
#include "line_speed.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Printed as it stands by --help, so it has to be kept in step by hand with the names that
// parse_options, text_option and number_option accept and with the defaults in options.
const char usage[] =
    "usage: tollenbrix-reader [options]\n"
    "\n"
    "Plays a cartridge reader on a new pseudo-terminal and prints its path.\n"
    "Point tollenbrix at it with TOLLENBRIX_COM1=<path> (or COM2 to COM16).\n"
    "Serves until it is interrupted (Ctrl-C) or terminated.\n"
    "\n"
    "The cartridge:\n"
    "  --rom FILE        serve this ROM image (default: a built-in demo cartridge)\n"
    "  --save FILE       save RAM: loaded from FILE when it exists, and written\n"
    "                    back to it after every restore\n"
    "  --ram-size N      save RAM size in bytes (default: from the header's RAM-size\n"
    "                    code; 512 for MBC2)\n"
    "  --no-cartridge    play an empty slot: a header of 0xFF bytes, and 0xFF bytes\n"
    "                    for the ROM and the save\n"
    "  --header TEXT     answer HEADER with TEXT instead of the ROM's header\n"
    "                    (escapes: \\r \\n \\0 \\\\ \\xHH); given more than once,\n"
    "                    the texts answer one HEADER each, the last one repeating\n"
    "\n"
    "Where it is:\n"
    "  --link PATH       make PATH a symbolic link to the pseudo-terminal\n"
    "  --path-file FILE  write the pseudo-terminal's path into FILE\n"
    "\n"
    "How it answers:\n"
    "  --baud N          send and receive at the pace of a line at N baud (N/10\n"
    "                    bytes a second); default: as fast as the pseudo-terminal goes\n"
    "  --delay MS        wait MS milliseconds before every reply\n"
    "  --split MS        send the header reply in two parts, the second MS later\n"
    "  --split-at N      split it after N bytes (default: after the title line)\n"
    "  --chunks N,N,...  send dumps in writes of these sizes (the last one repeats)\n"
    "  --gap MS          wait MS milliseconds between two writes of a dump\n"
    "  --pause AT:MS     fall silent for MS milliseconds after AT bytes of a dump\n"
    "  --silent          never answer\n"
    "  --endless         answer READROM and READRAM with bytes that never end, as a\n"
    "                    device that streams does (until nobody takes them for 5 s)\n"
    "  --hangup-on N     hang up the line instead of answering the N-th READROM or\n"
    "                    READRAM, counted together from 1\n"
    "  --hangup-on-write hang up the line instead of taking a restore's data\n"
    "  --hangup-after N  hang up the line after sending N bytes of a dump or of a\n"
    "                    header reply, or after taking N bytes of restore data\n"
    "  --stall-after N   stop taking bytes from the line after N bytes of restore data\n"
    "  --corrupt N,N,... store these bytes of restore data (counted from 0) with\n"
    "                    their bits flipped\n"
    "  --flaky-rom AT@READS,...\n"
    "                    a worn connector: send the ROM byte at offset AT with its\n"
    "                    lowest bit flipped on these reads of the ROM, counted from 1\n"
    "                    (\"0x4010@1\", \"0x7FFF@1-2\")\n"
    "  --flaky-ram AT@READS,...\n"
    "                    the same for the save RAM's reads\n"
    "  --bank-stuck-at N a reader that loses its banking: every 16 KiB bank of the\n"
    "                    ROM after bank N reads as bank N\n"
    "  --ram-reads-as B  answer READRAM with every byte B (0 to 255), whatever the\n"
    "                    save RAM holds: RAM that is not enabled, a stuck bus\n"
    "\n"
    "What it saw:\n"
    "  --record FILE     write every byte received into FILE\n"
    "  --log FILE        write a line for every event into FILE, starting with the\n"
    "                    time in seconds on the system's monotonic clock\n"
    "  --help            show this text\n";

// A byte a worn connector reads wrong on some reads.
struct flaky_byte {
  long at;          // its offset
  long first, last; // the reads (counted from 1) that get it wrong
};

// What the command line asked for. Where 0 is a meaningful value, as for an offset or a byte
// count, -1 stands for an option not given; parse_number refuses negative numbers, so a user
// cannot set -1 by hand.
struct options {
  std::string rom_file, save_file, link, path_file, record_file, log_file;
  // Replies already unescaped, in the order given; header_reply walks through them and stays on
  // the last.
  std::vector<std::string> headers;
  long ram_size = -1;
  long baud = 0;
  long delay_ms = 0;
  // 0 still splits the reply into two writes, with no wait between them; -1 sends it whole, and
  // then split_at has no effect.
  long split_ms = -1;
  long split_at = -1;
  // Holds no 0, which parse_options refuses: send_dump repeats the last size, and a size of 0
  // would never bring a dump forward.
  std::vector<long> chunks;
  long gap_ms = 0;
  long pause_at = -1, pause_ms = 0;
  bool silent = false;
  bool endless = false;
  bool no_cartridge = false;
  bool hangup_on_write = false;
  std::vector<flaky_byte> flaky_rom, flaky_ram;
  long hangup_after = -1;
  long hangup_on = -1;
  long stall_after = -1;
  long bank_stuck_at = -1;
  long ram_reads_as = -1;
  std::vector<long> corrupt;
};

// State of the one reader in the process. parse_options fills opt before anything reads it;
// load_cartridge fills rom and ram; after that serve changes ram as restores come in, and the
// dumps work on copies.
options opt;
std::vector<unsigned char> rom, ram;
// master_fd is the reader's end of the line. slave_fd is the program's end, kept to read the
// line's settings and to flush what was not taken. hang_up sets both to -1, which is how serve
// learns that the line is gone.
int master_fd = -1, slave_fd = -1, record_fd = -1;
FILE *log_file = nullptr;
timespec started;
// Written by the signal handler, so it has the type that may be set there; the loops and sleeps
// poll it and wind down by themselves.
volatile sig_atomic_t stop_requested = 0;

// A restore ends when the line has been idle this long after its data began
// to come, or this much longer before its first byte (the program pauses
// after the command, and a loaded machine may pause it more).
enum { RESTORE_IDLE_MS = 1000, RESTORE_FIRST_BYTE_MS = 10000, WRITE_STALL_MS = 5000 };

// Sets a flag and no more, since few calls are allowed inside a signal handler; saving and closing
// happen later in serve and main.
void on_signal(int) { stop_requested = 1; }

// Counts from main's first clock reading. The nanosecond difference may be negative and still adds
// up: from 10.9 s to 12.1 s it is 2 - 0.8 = 1.2.
double seconds_since_start() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - started.tv_sec) +
         static_cast<double>(now.tv_nsec - started.tv_nsec) / 1e9;
}

// Each line starts with the CLOCK_MONOTONIC time, comparable with other
// programs' readings of the same clock.
void log_event(const char *format, ...) {
  // Without --log there is no file, so callers log without checking first.
  if (log_file == nullptr) return;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  fprintf(log_file, "%.6f ", static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9);
  va_list args;
  va_start(args, format);
  vfprintf(log_file, format, args);
  va_end(args);
  fputc('\n', log_file);
  // Flushed line by line so that another program can follow the events while the reader runs.
  fflush(log_file);
}

// Ends the process with status 2 at once, without the cleanup at the end of main, so a link
// already made stays in place.
[[noreturn]] void die(const char *format, ...) {
  fprintf(stderr, "tollenbrix-reader: ");
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  exit(2);
}

// Splits ms into whole seconds and the rest: 1500 becomes 1 s and 500000000 ns. nanosleep writes
// the time left back into t, so a signal that is not a stop request resumes the same sleep, while
// a stop request ends it early.
void sleep_ms(long ms) {
  if (ms <= 0) return;
  timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR && !stop_requested) {
  }
}

void sleep_us(long us) {
  timespec t = {us / 1000000, (us % 1000000) * 1000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR && !stop_requested) {
  }
}

// Takes decimal digits up to the end of the text. Empty text, trailing characters, a negative
// number or one too large for a long ends the program, so callers need not check for failure.
long parse_number(const char *text, const char *option) {
  char *end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0) {
    die("%s wants a whole number, not \"%s\"", option, text);
  }
  return value;
}

// Turns \r \n \0 \\ and \xHH into their bytes.
std::string unescape(const char *text) {
  std::string out;
  for (const char *p = text; *p != '\0'; ++p) {
    // A backslash at the very end has nothing to escape and is kept as a plain character.
    if (*p != '\\' || p[1] == '\0') {
      out += *p;
      continue;
    }
    ++p;
    switch (*p) {
    case 'r':
      out += '\r';
      break;
    case 'n':
      out += '\n';
      break;
    case '0':
      out += '\0';
      break;
    case 'x': {
      // The second digit is looked at only when the first is not the terminator, so a text ending
      // in "\x" is not read past its end.
      char hex[3] = {p[1], p[1] != '\0' ? p[2] : '\0', '\0'};
      char *end = nullptr;
      long value = strtol(hex, &end, 16);
      if (end != hex + 2) die("--header: \\x wants two hex digits");
      out += static_cast<char>(value);
      // Steps to the second digit; the loop's own ++p then moves past it.
      p += 2;
      break;
    }
    default:
      // Covers "\\" and also any other letter: the backslash is dropped and the character kept, so
      // "\q" gives "q".
      out += *p;
      break;
    }
  }
  return out;
}

// Return where the value of an option that takes a plain text or a
// whole number goes, or nullptr for any other option.
std::string *text_option(const std::string &name) {
  // Pointers into the global opt, so they stay valid after the table is gone. A new option of this
  // sort needs a row here and a field in options; parse_options then takes it without a change.
  const struct {
    const char *name;
    std::string *value;
  } table[] = {{"--rom", &opt.rom_file},       {"--save", &opt.save_file},
               {"--link", &opt.link},          {"--path-file", &opt.path_file},
               {"--record", &opt.record_file}, {"--log", &opt.log_file}};
  for (const auto &entry : table) {
    if (name == entry.name) return entry.value;
  }
  return nullptr;
}

long *number_option(const std::string &name) {
  const struct {
    const char *name;
    long *value;
  } table[] = {{"--ram-size", &opt.ram_size},
               {"--baud", &opt.baud},
               {"--delay", &opt.delay_ms},
               {"--split", &opt.split_ms},
               {"--gap", &opt.gap_ms},
               {"--hangup-after", &opt.hangup_after},
               {"--split-at", &opt.split_at},
               {"--stall-after", &opt.stall_after},
               {"--hangup-on", &opt.hangup_on},
               {"--bank-stuck-at", &opt.bank_stuck_at},
               {"--ram-reads-as", &opt.ram_reads_as}};
  for (const auto &entry : table) {
    if (name == entry.name) return entry.value;
  }
  return nullptr;
}

// Appends the numbers of a comma-separated list to out.
void parse_list(const char *value, const char *option, std::vector<long> &out) {
  std::string list = value;
  size_t start = 0;
  // The <= makes an empty item count: for "4," start ends up at 2, the list's size, and
  // parse_number gets "" and ends the program. "64,1000" appends 64 and then 1000.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    out.push_back(parse_number(list.substr(start, comma - start).c_str(), option));
    start = comma + 1;
  }
}

// Parses "AT@READS,..." where AT is a number (0x for hex) and READS one read
// or a range "2-3", into out.
void parse_flaky(const char *value, const char *option, std::vector<flaky_byte> &out) {
  std::string list = value;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string item = list.substr(start, comma - start);
    size_t at_sign = item.find('@');
    if (at_sign == std::string::npos) die("%s wants AT@READS, not \"%s\"", option, item.c_str());
    char *end = nullptr;
    errno = 0;
    // Base 0 lets strtol take the 0x prefix: in "0x4010@1" it reads 16400 and has to stop exactly
    // at the @, or the offset is refused.
    long at = strtol(item.c_str(), &end, 0);
    if (errno != 0 || end != item.c_str() + at_sign || at < 0) {
      die("%s: \"%s\" is no offset", option, item.substr(0, at_sign).c_str());
    }
    std::string reads = item.substr(at_sign + 1);
    size_t dash = reads.find('-');
    // With no dash, substr(0, npos) is the whole text, so "1" gives first = last = 1, while "2-3"
    // gives 2 and 3.
    long first = parse_number(reads.substr(0, dash).c_str(), option);
    long last =
        dash == std::string::npos ? first : parse_number(reads.substr(dash + 1).c_str(), option);
    if (first < 1 || last < first)
      die("%s: reads are counted from 1, the first before the last", option);
    out.push_back(flaky_byte{at, first, last});
    start = comma + 1;
  }
}

void parse_options(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      fputs(usage, stdout);
      exit(0);
    }
    if (arg == "--silent") {
      opt.silent = true;
      continue;
    }
    if (arg == "--endless") {
      opt.endless = true;
      continue;
    }
    if (arg == "--no-cartridge") {
      opt.no_cartridge = true;
      continue;
    }
    if (arg == "--hangup-on-write") {
      opt.hangup_on_write = true;
      continue;
    }
    // Options without a value are done with by now. An option from here on takes the next argument
    // as its value, and when a plain text or number is given twice the later one wins.
    std::string *text = text_option(arg);
    long *number = number_option(arg);
    bool known = text != nullptr || number != nullptr || arg == "--header" || arg == "--chunks" ||
                 arg == "--corrupt" || arg == "--pause" || arg == "--flaky-rom" ||
                 arg == "--flaky-ram";
    if (!known) die("unknown option %s (see --help)", arg.c_str());
    if (i + 1 >= argc) die("%s wants a value (see --help)", arg.c_str());
    const char *value = argv[++i];
    if (text != nullptr) {
      *text = value;
    } else if (number != nullptr) {
      *number = parse_number(value, arg.c_str());
    } else if (arg == "--header") {
      opt.headers.push_back(unescape(value));
    } else if (arg == "--chunks") {
      parse_list(value, "--chunks", opt.chunks);
      for (long size : opt.chunks) {
        if (size == 0) die("--chunks: a write of 0 bytes");
      }
    } else if (arg == "--corrupt") {
      parse_list(value, "--corrupt", opt.corrupt);
    } else if (arg == "--flaky-rom" || arg == "--flaky-ram") {
      parse_flaky(value, arg.c_str(), arg == "--flaky-rom" ? opt.flaky_rom : opt.flaky_ram);
    } else {
      // The last branch is --pause by elimination, so an option added to known needs its own
      // branch before this one. "100:250" pauses for 250 ms after 100 bytes.
      const char *colon = strchr(value, ':');
      if (colon == nullptr) die("--pause wants AT:MS");
      opt.pause_at = parse_number(std::string(value, colon).c_str(), "--pause");
      opt.pause_ms = parse_number(colon + 1, "--pause");
    }
  }
}

// Replaces out with the file's bytes. When the file cannot be opened, out is left as it was and
// the result is false, which load_cartridge takes as fatal for a ROM but as normal for a save that
// does not exist yet.
bool read_file(const std::string &path, std::vector<unsigned char> &out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out.clear();
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    out.insert(out.end(), buf, buf + n);
  // fread returns 0 at the end of the file and on an error alike; ferror tells the two apart.
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

// Fills bytes with a fixed pseudo-random pattern, the same on every run.
void fill_pattern(std::vector<unsigned char> &bytes, unsigned seed) {
  // A xorshift generator: a seed of 0 would stay 0 and fill everything with zeros, so seeds must
  // not be 0. The byte comes from the top bits of the state.
  unsigned x = seed;
  for (unsigned char &b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<unsigned char>(x >> 24);
  }
}

// The demo cartridge: 64 KiB of ROM with an MBC1 and 8 KiB of battery RAM,
// with the boot logo and both checksums a real cartridge has.
void make_demo_rom() {
  rom.assign(64 * 1024, 0);
  // The pattern goes in first, over the whole ROM; filled afterwards it would wipe out the header.
  fill_pattern(rom, 0x7011e5u);
  cartridge_write_header(rom.data(), rom.size(), "TOLLENBRIX DEMO", 0x03, 0x01, 0x02);
}

// Bytes past the end read as 0, so a ROM image too short to hold a header still gives an answer:
// an empty title or zero codes.
unsigned char rom_byte(size_t at) { return at < rom.size() ? rom[at] : 0; }

long ram_size_for_header() {
  long size =
      static_cast<long>(cartridge_ram_bytes(rom_byte(HEADER_RAM_SIZE), rom_byte(HEADER_TYPE)));
  return size > 0 ? size : 0;
}

// The reply to the next HEADER command.
std::string header_reply() {
  // Index of the text for the next HEADER. It stops at the last one, so with two texts the replies
  // are first, second, second, and so on.
  static size_t served = 0;
  // An empty slot reads as 0xFF: the title's 16 bytes and every code.
  if (opt.no_cartridge) return std::string(TITLE_MAX, '\xFF') + "\r\n255\r\n255\r\n255\r\n";
  if (!opt.headers.empty()) {
    const std::string &reply = opt.headers[served];
    if (served + 1 < opt.headers.size()) ++served;
    return reply;
  }
  // The title ends at its first zero byte or at TITLE_MAX bytes. The three codes follow as decimal
  // numbers, so a title DEMO with codes 3, 1 and 2 gives "DEMO\r\n3\r\n1\r\n2\r\n".
  std::string title;
  for (size_t i = HEADER_TITLE; i < HEADER_TITLE + TITLE_MAX && rom_byte(i) != 0; ++i)
    title += static_cast<char>(rom_byte(i));
  char codes[64];
  snprintf(codes, sizeof codes, "\r\n%d\r\n%d\r\n%d\r\n", rom_byte(HEADER_TYPE),
           rom_byte(HEADER_ROM_SIZE), rom_byte(HEADER_RAM_SIZE));
  return title + codes;
}

void load_cartridge() {
  // An empty slot has fixed sizes and returns here, so --rom, --ram-size and the contents of
  // --save are not looked at.
  if (opt.no_cartridge) {
    rom.assign(32 * 1024, 0xFF);
    ram.assign(8 * 1024, 0xFF);
    return;
  }
  if (opt.rom_file.empty()) {
    make_demo_rom();
  } else if (!read_file(opt.rom_file, rom)) {
    die("cannot read the ROM image %s: %s", opt.rom_file.c_str(), strerror(errno));
  }
  // The ROM must be loaded by now, since the default size comes from its header. A --ram-size of 0
  // counts as given and means no save RAM.
  long size = opt.ram_size >= 0 ? opt.ram_size : ram_size_for_header();
  ram.assign(static_cast<size_t>(size), 0);
  fill_pattern(ram, 0x5a7e5u);
  std::vector<unsigned char> saved;
  if (!opt.save_file.empty() && read_file(opt.save_file, saved)) {
    // Copies the shorter of the two lengths: a short save leaves the pattern in the rest of the
    // RAM, and what a long one has beyond the RAM is left out.
    memcpy(ram.data(), saved.data(), saved.size() < ram.size() ? saved.size() : ram.size());
  }
}

// Writes a .part file beside the save and renames it over the old one, so a failed write leaves
// the old save whole. Failure is reported on stderr and the reader goes on serving; ram still
// holds the data.
void store_save() {
  if (opt.save_file.empty()) return;
  std::string temp = opt.save_file + ".part";
  FILE *f = fopen(temp.c_str(), "wb");
  bool ok = f != nullptr && fwrite(ram.data(), 1, ram.size(), f) == ram.size();
  if (f != nullptr && fclose(f) != 0) ok = false;
  if (!ok || rename(temp.c_str(), opt.save_file.c_str()) != 0) {
    fprintf(stderr, "tollenbrix-reader: cannot write %s: %s\n", opt.save_file.c_str(),
            strerror(errno));
  }
}

void open_pty() {
  master_fd = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_fd < 0 || grantpt(master_fd) != 0 || unlockpt(master_fd) != 0) {
    die("cannot make a pseudo-terminal: %s", strerror(errno));
  }
  const char *path = ptsname(master_fd);
  if (path == nullptr) die("cannot name the pseudo-terminal: %s", strerror(errno));
  // Copied because ptsname returns a buffer of its own that a later call may overwrite.
  std::string slave_path = path;
  // Held open so that the master never reads as hung up between two programs.
  slave_fd = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
  if (slave_fd < 0) die("cannot open %s: %s", slave_path.c_str(), strerror(errno));
  // The line's settings are the program's to make. A port keeps what the
  // program before left it in, so the reader adds to what a new
  // pseudo-terminal has on (echo, line editing, CR-LF mapping, XON/XOFF) the
  // other changes a line can make to the bytes it brings: LF-CR mapping, CR
  // dropping, 7-bit stripping, parity marks and XOFF sent when it fills up.
  // A program which fails to make the line raw sees its bytes changed here
  // as it would on a real port.
  termios line;
  if (tcgetattr(slave_fd, &line) != 0) die("cannot read the line's settings: %s", strerror(errno));
  line.c_iflag |= INLCR | IGNCR | ISTRIP | PARMRK | IXOFF;
  if (tcsetattr(slave_fd, TCSANOW, &line) != 0) {
    die("cannot set the line's settings: %s", strerror(errno));
  }
  // Non-blocking, so that a full line gives EAGAIN in write_line, which can then wait with a time
  // limit and notice a stop request.
  int flags = fcntl(master_fd, F_GETFL);
  if (flags < 0 || fcntl(master_fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    die("cannot make the line non-blocking: %s", strerror(errno));
  }

  if (!opt.link.empty()) {
    // symlink fails when the name exists, so a link left by an earlier run is removed first.
    unlink(opt.link.c_str());
    if (symlink(slave_path.c_str(), opt.link.c_str()) != 0) {
      die("cannot link %s: %s", opt.link.c_str(), strerror(errno));
    }
  }
  // Comes after the settings and the link, and appears by a rename: a script that waits for this
  // file finds the complete path in it and a line that is ready to use.
  if (!opt.path_file.empty()) {
    std::string temp = opt.path_file + ".part";
    FILE *f = fopen(temp.c_str(), "w");
    if (f == nullptr || fprintf(f, "%s\n", slave_path.c_str()) < 0 || fclose(f) != 0 ||
        rename(temp.c_str(), opt.path_file.c_str()) != 0) {
      die("cannot write %s: %s", opt.path_file.c_str(), strerror(errno));
    }
  }
  printf("tollenbrix-reader: serving a cartridge on %s\n", slave_path.c_str());
  printf("tollenbrix-reader: point tollenbrix at it with TOLLENBRIX_COM1=%s\n", slave_path.c_str());
  fflush(stdout);
}

// Closes both ends, since the line does not hang up while the reader itself holds one open.
// Whoever calls it has to stop using the line; serve then returns and the program ends.
void hang_up() {
  log_event("hangup");
  close(master_fd);
  close(slave_fd);
  master_fd = slave_fd = -1;
}

// Writes bytes to the line, waiting while it is full. Returns false when the
// program on the other end has taken nothing for a long time.
bool write_line(const unsigned char *bytes, size_t len) {
  // The stall limit starts again whenever some bytes are taken, so a slow program is waited for as
  // long as it keeps reading. A stop request before the last byte also gives false.
  size_t done = 0;
  while (done < len && !stop_requested) {
    ssize_t n = write(master_fd, bytes + done, len - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd waiting = {master_fd, POLLOUT, 0};
    if (poll(&waiting, 1, WRITE_STALL_MS) == 0) return false;
  }
  return done == len;
}

// Sends bytes at the pace of the line, or all at once when unpaced.
bool send_paced(const unsigned char *bytes, size_t len) {
  if (opt.baud <= 0) return write_line(bytes, len);
  // Pieces of about 10 ms each, on a fixed schedule so that sleeps do not add up.
  size_t piece = static_cast<size_t>(opt.baud / 1000);
  if (piece == 0) piece = 1;
  double begin = seconds_since_start();
  for (size_t done = 0; done < len && !stop_requested;) {
    size_t n = len - done < piece ? len - done : piece;
    if (!write_line(bytes + done, n)) return false;
    done += n;
    // Due times are counted from begin and not from the last piece. A wait cut down to whole
    // milliseconds, or a sleep that ran long, is thus made up for by the pieces after it.
    double due = begin + static_cast<double>(done) * 10.0 / static_cast<double>(opt.baud);
    double wait = due - seconds_since_start();
    if (wait > 0) sleep_ms(static_cast<long>(wait * 1000.0));
  }
  return true;
}

// Streams a pattern until the program on the other end stops taking it.
void send_endless(const char *what) {
  log_event("send %s endless", what);
  std::vector<unsigned char> piece(4096);
  fill_pattern(piece, 0xe7d1e55u);
  long long done = 0;
  while (!stop_requested && send_paced(piece.data(), piece.size()))
    done += static_cast<long long>(piece.size());
  log_event("abandoned after %lld", done);
  // Bytes the program did not take are waiting as input on its side of the line, hence the flush
  // on slave_fd; left there, they would come before the next reply.
  tcflush(slave_fd, TCIFLUSH);
}

// Sends bytes in writes whose size is the smallest of what is left, the next --chunks size, and
// the distance to the pause or hang-up point. Since writes are cut to end exactly at such a point,
// the next pass finds n = 0 there and acts on it.
void send_dump(const std::vector<unsigned char> &bytes, const char *what) {
  if (opt.endless) {
    send_endless(what);
    return;
  }
  log_event("send %s %zu", what, bytes.size());
  size_t done = 0;
  size_t chunk_index = 0;
  bool paused = false;
  while (done < bytes.size() && !stop_requested) {
    size_t n = bytes.size() - done;
    if (!opt.chunks.empty()) {
      size_t size = static_cast<size_t>(opt.chunks[chunk_index]);
      if (chunk_index + 1 < opt.chunks.size()) ++chunk_index;
      if (size < n) n = size;
    }
    // With chunks 64,1000 and a pause at 100: 64 bytes go out, then 1000 is cut to 36, then n is 0
    // and the pause happens. paused is then set, so the same offset does not stop the dump again.
    if (opt.pause_at >= 0 && !paused && done + n > static_cast<size_t>(opt.pause_at)) {
      n = static_cast<size_t>(opt.pause_at) - done;
      if (n == 0) {
        log_event("pause %ld", opt.pause_ms);
        sleep_ms(opt.pause_ms);
        paused = true;
        continue;
      }
    }
    // Comes after the pause, so when both name the same offset the reader falls silent first and
    // then hangs up.
    if (opt.hangup_after >= 0 && done + n >= static_cast<size_t>(opt.hangup_after)) {
      n = static_cast<size_t>(opt.hangup_after) - done;
      if (n == 0) {
        log_event("sent %zu", done);
        hang_up();
        return;
      }
    }
    if (done > 0 && opt.gap_ms > 0) sleep_ms(opt.gap_ms);
    if (!send_paced(&bytes[done], n)) {
      // Nobody reads the line: drop what is queued instead of serving it later.
      log_event("abandoned after %zu", done);
      tcflush(slave_fd, TCIFLUSH);
      return;
    }
    done += n;
  }
  log_event("sent %zu", done);
}

// Returns bytes as read the read-th time through a connector whose flaky
// bytes come with their lowest bit flipped on their reads.
std::vector<unsigned char> as_read(const std::vector<unsigned char> &bytes,
                                   const std::vector<flaky_byte> &flaky, long read) {
  // Works on a copy, so the stored bytes stay right and a later read outside the range gets them
  // unflipped. Offsets past the end are skipped.
  std::vector<unsigned char> got = bytes;
  for (const flaky_byte &f : flaky) {
    if (read < f.first || read > f.last || static_cast<size_t>(f.at) >= got.size()) continue;
    got[static_cast<size_t>(f.at)] ^= 0x01;
    log_event("flipped %ld on read %ld", f.at, read);
  }
  return got;
}

// Returns the ROM as a reader that lost its banking after bank
// opt.bank_stuck_at reads it: every later bank is that one again.
std::vector<unsigned char> as_banked(const std::vector<unsigned char> &bytes) {
  const size_t bank = 16 * 1024;
  std::vector<unsigned char> got = bytes;
  if (opt.bank_stuck_at < 0) return got;
  size_t stuck = static_cast<size_t>(opt.bank_stuck_at) * bank;
  // With bank 1 stuck in a 64 KiB ROM, stuck is 16384 and copying starts at 32768, which takes the
  // byte at 16384; 49152 takes that one too. The source bank lies before the first byte written,
  // so it is not changed. A bank not wholly inside the ROM leaves the copy as it was.
  for (size_t at = stuck + bank; stuck + bank <= got.size() && at < got.size(); ++at)
    got[at] = got[stuck + (at - stuck) % bank];
  return got;
}

// Logs a command and the rate the line is set to, both directions when they differ.
void log_command(const char *command) {
  long input = 0;
  // Asked on slave_fd, where the program's settings apply. When the rate cannot be read both
  // directions are -1, and the log says so.
  long output = line_speed(slave_fd, &input);
  if (input == output) {
    log_event("command %s at %ld baud", command, output);
  } else {
    log_event("command %s at %ld baud out, %ld baud in", command, output, input);
  }
}

// Runs one command line to its end before serve reads again. A command it does not know is logged
// and gets no reply. It may hang up, so the caller has to look at master_fd afterwards.
void answer(const std::string &command) {
  static long dumps = 0;
  log_command(command.c_str());
  if (opt.silent) return;
  // The counter moves for dump commands alone, and a silent reader has returned before it. It
  // starts from 1, so neither the default -1 nor a 0 ever matches.
  if ((command == "READROM" || command == "READRAM") && ++dumps == opt.hangup_on) {
    hang_up();
    return;
  }
  if (command == "HEADER") {
    sleep_ms(opt.delay_ms);
    std::string reply = header_reply();
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(reply.data());
    // A limit at or beyond the reply's length does not apply here, and the reply goes out in full.
    if (opt.hangup_after >= 0 && static_cast<size_t>(opt.hangup_after) < reply.size()) {
      send_paced(bytes, static_cast<size_t>(opt.hangup_after));
      log_event("sent header %ld", opt.hangup_after);
      hang_up();
      return;
    }
    size_t first = reply.size();
    if (opt.split_ms >= 0 && opt.split_at >= 0) {
      first = static_cast<size_t>(opt.split_at) < reply.size() ? static_cast<size_t>(opt.split_at)
                                                               : reply.size();
    } else if (opt.split_ms >= 0) {
      // Finds the end of the title line and splits after its line break: in
      // "DEMO\r\n3\r\n1\r\n2\r\n" end is 4 and first is 6. A reply without a line break, or with
      // nothing after it, goes out whole.
      size_t end = reply.find_first_of("\r\n");
      if (end != std::string::npos) first = reply.find_first_not_of("\r\n", end);
      if (first == std::string::npos) first = reply.size();
    }
    send_paced(bytes, first);
    if (first < reply.size()) {
      sleep_ms(opt.split_ms);
      send_paced(bytes + first, reply.size() - first);
    }
    log_event("sent header %zu", reply.size());
  } else if (command == "READROM") {
    // Counts ROM reads for the life of the process, apart from the RAM's own count below; these
    // are the read numbers --flaky-rom refers to.
    static long reads = 0;
    sleep_ms(opt.delay_ms);
    // Bits are flipped after the banking, so a flaky offset inside the stuck bank is wrong at that
    // offset alone and not in the bank's repeats.
    send_dump(as_read(as_banked(rom), opt.flaky_rom, ++reads), "rom");
  } else if (command == "READRAM") {
    static long reads = 0;
    sleep_ms(opt.delay_ms);
    std::vector<unsigned char> held =
        opt.ram_reads_as >= 0 ? std::vector<unsigned char>(
                                    ram.size(), static_cast<unsigned char>(opt.ram_reads_as & 0xFF))
                              : ram;
    send_dump(as_read(held, opt.flaky_ram, ++reads), "ram");
  }
}

// Takes bytes from the line in one of two states: collecting a command up to its newline, or,
// after WRITERAM, storing bytes into ram. A restore ends when the RAM is full or the line goes
// idle, and the save is written then. It returns on a stop request or once the line is hung up.
void serve() {
  std::string line;
  bool restoring = false;
  bool stalled = false;
  // restored is the offset within the current restore and starts again at 0 with the next;
  // restore_total keeps counting across restores, and --hangup-after and --stall-after go by it.
  size_t restored = 0;
  long restore_total = 0;
  double last_data = 0;
  while (!stop_requested && master_fd >= 0) {
    pollfd waiting = {master_fd, POLLIN, 0};
    // Wakes at least every 50 ms even when nothing comes, so that an idle restore is noticed.
    int ready = poll(&waiting, 1, 50);
    if (ready < 0 && errno != EINTR) die("poll: %s", strerror(errno));
    double idle = (restored == 0 ? RESTORE_FIRST_BYTE_MS : RESTORE_IDLE_MS) / 1000.0;
    // Also ends a restore that is shorter than the RAM: the bytes received are saved along with
    // the old contents after them.
    if (restoring && seconds_since_start() - last_data > idle) {
      log_event("restored %zu", restored);
      store_save();
      restoring = false;
    }
    if (ready <= 0 || stalled) {
      // A stalled reader takes nothing more; the line fills up.
      if (stalled) sleep_ms(50);
      continue;
    }
    unsigned char buf[4096];
    // Paced, it takes bytes no faster than the line would bring them.
    size_t want = sizeof buf;
    // At 9600 baud it reads at most 10 bytes at a time and then sleeps 10 * 10000000 / 9600 =
    // 10416 microseconds, the time those bytes take on the line.
    if (opt.baud > 0 && static_cast<size_t>(opt.baud / 1000) + 1 < want) {
      want = static_cast<size_t>(opt.baud / 1000) + 1;
    }
    ssize_t n = read(master_fd, buf, want);
    if (n <= 0) continue;
    if (opt.baud > 0) sleep_us(n * 10000000L / opt.baud);
    if (record_fd >= 0 && write(record_fd, buf, static_cast<size_t>(n)) != n) {
      die("cannot record: %s", strerror(errno));
    }
    // The state can change in the middle of a buffer: data right behind WRITERAM's newline is
    // stored, and bytes behind a finished restore are read as the next command.
    for (ssize_t i = 0; i < n; ++i) {
      if (restoring) {
        bool corrupt = std::find(opt.corrupt.begin(), opt.corrupt.end(),
                                 static_cast<long>(restored)) != opt.corrupt.end();
        unsigned char flip = corrupt ? 0xFF : 0x00;
        // The check matters when there is no save RAM: such a restore counts its bytes, stores
        // none and ends by going idle.
        if (restored < ram.size()) ram[restored] = buf[i] ^ flip;
        ++restored;
        ++restore_total;
        last_data = seconds_since_start();
        if (i == n - 1 || restored == ram.size()) log_event("data %zu", restored);
        // Returns without store_save, so a restore cut off here leaves the save file as it was.
        if (opt.hangup_after >= 0 && restore_total >= opt.hangup_after) {
          hang_up();
          return;
        }
        if (opt.stall_after >= 0 && restore_total >= opt.stall_after && !stalled) {
          log_event("stalled after %ld", restore_total);
          // Takes effect at the next read; what is left of this buffer is still handled.
          stalled = true;
        }
        if (restored == ram.size()) {
          log_event("restored %zu", restored);
          store_save();
          restoring = false;
        }
        continue;
      }
      if (buf[i] != '\n') {
        line += static_cast<char>(buf[i]);
        continue;
      }
      // Commands may end in "\n" or "\r\n".
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "WRITERAM") {
        log_command("WRITERAM");
        if (opt.hangup_on_write) {
          hang_up();
          return;
        }
        // A silent reader does not enter the restore, so the data that follows is collected as
        // command lines and gets no reply.
        restoring = !opt.silent;
        restored = 0;
        last_data = seconds_since_start();
      } else {
        answer(line);
        if (master_fd < 0) return;
      }
      line.clear();
    }
  }
  // A stop request in the middle of a restore keeps what has arrived so far.
  if (restoring) store_save();
}

} // namespace

int main(int argc, char **argv) {
  // Must come before anything that paces or times, since seconds_since_start subtracts this
  // reading.
  clock_gettime(CLOCK_MONOTONIC, &started);
  parse_options(argc, argv);
  // Done before the line exists, so a ROM that cannot be read ends the program before a path is
  // printed.
  load_cartridge();
  if (!opt.log_file.empty()) {
    log_file = fopen(opt.log_file.c_str(), "w");
    if (log_file == nullptr) die("cannot write %s: %s", opt.log_file.c_str(), strerror(errno));
  }
  if (!opt.record_file.empty()) {
    record_fd = open(opt.record_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (record_fd < 0) die("cannot write %s: %s", opt.record_file.c_str(), strerror(errno));
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  // No SA_RESTART among the flags, so a signal breaks off poll and nanosleep with EINTR and the
  // stop is seen at once.
  action.sa_handler = on_signal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  open_pty();
  log_event("ready");
  serve();
  log_event("stopped");
  // serve may have hung up already, and the descriptors must not be closed twice.
  if (master_fd >= 0) hang_up();
  if (!opt.link.empty()) unlink(opt.link.c_str());
  if (log_file != nullptr) fclose(log_file);
  if (record_fd >= 0) close(record_fd);
  return 0;
}
