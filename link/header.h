// SPDX-License-Identifier: MIT
// The header exchange: the reader's reply to "HEADER\n" is four text lines,
// the title and the type, ROM-size and RAM-size codes in decimal. It is
// gathered from the line, parsed into a header value without a word
// printed, and said in words where the caller asks.
#ifndef TOLLENBRIX_HEADER_H
#define TOLLENBRIX_HEADER_H

#include "line.h"

#include <cstdio>
#include <string>

enum {
  REPLY_SIZE = 4096, // a reply is at most 4095 bytes, and its NUL
  REPLY_LINES = 4,   // the title and the three codes; lines after them are ignored
  TITLE_KEEP = 30,   // the characters of the title that are kept
};

// What a header reply said.
struct header_info {
  int lines;                  // how many of the four lines it held (0 to 4)
  std::string title_line;     // the whole title line; "" without one
  char title[TITLE_KEEP + 1]; // its first 30 characters
  int type;                   // the cartridge-type code; 0 without its line
  int rom_code;               // the ROM-size code; 0 without its line
  int ram_code;               // the RAM-size code; 0 without its line
  bool title_text;            // the title was printable ASCII as it came (a colour flag aside)
  bool title_blank;           // every byte of the title was 0xFF or 0x00: an empty slot
};

// Sends "HEADER\n" and gathers the reply into reply (REPLY_SIZE bytes), NUL
// terminated: it waits up to about 2.45 s for the first bytes, then reads
// on until the reply holds its four lines or the line has been quiet for
// reply_quiet_ms(baudrate). Returns TRANSFER_DONE with the reply's length
// in bytes (0 when none came), TRANSFER_PORT_READ or TRANSFER_PORT_WRITE.
transfer_outcome gather_header_reply(reader_line &line, int baudrate, char *reply);

// Returns true when reply (n bytes) is whole: it holds a NUL, or four lines
// and ends with a line feed.
bool reply_complete(const char *reply, int n);

// Returns how long the line must be quiet before a reply at baudrate that
// is not yet whole counts as ended, in milliseconds: long enough for a
// slow line or a USB adapter that hands bytes over in packets.
int reply_quiet_ms(int baudrate);

// Splits a NUL-terminated reply into lines in place: carriage returns and
// line feeds separate lines, and empty lines are never produced. Stores at
// most max_lines line pointers and returns how many lines there are.
int split_reply_lines(char *reply, char **lines, int max_lines);

// Parses a gathered reply, splitting it in place and putting its title
// line in the cartridge library's title rule (cartridge_title_text). A
// reply whose first line is empty and that has exactly the three code
// lines after it has a blank title; any other reply's empty lines are
// skipped. Prints nothing.
header_info parse_header_reply(char *reply);

// Returns false when the header cannot be a cartridge's, with why in out
// (size bytes): an empty slot ("blank"), a reply that is not four lines, a
// title that is no text, or a code the tables lack. Else true.
bool header_plausible(const header_info &header, char *out, size_t size);

// Returns the bytes a dump of kind brings by the header: the ROM-size
// code's for a ROM, the save RAM's (512 for MBC2) for a save or a restore;
// -1 when the header does not say (its line is missing, or the code unknown).
long long header_dump_bytes(const header_info &header, transfer_kind kind);

// Writes the header's lines in words to out: the whole title line, and the
// codes by the cartridge library's tables, as many lines as the reply had;
// blank_first puts an empty line before the title, as the menu does.
void write_header_report(FILE *out, const header_info &header, bool blank_first);

#endif
