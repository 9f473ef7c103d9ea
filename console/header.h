// The header report: the reader's reply to "HEADER\n" is four text lines,
// the title and the type, ROM-size and RAM-size codes in decimal.
#ifndef TOLLENBRIX_HEADER_H
#define TOLLENBRIX_HEADER_H

#include <cstdio>

enum { TITLE_KEEP = 30 };
extern char gametitle[TITLE_KEEP + 1]; // the title of the last header reply
extern int headercounter;              // index of the reply line being handled
extern int cartridgeType;              // type code of the reply being handled
extern int romSizeCode;                // ROM-size code of the last reply that had one
extern int ramSizeCode;                // RAM-size code of the last reply that had one

enum {
  REPLY_SIZE = 4096,      // a reply is at most 4095 bytes
  REPLY_READ_FAILED = -1, // gather_header_reply: a read on the port failed
  REPLY_NOT_SENT = -2,    // gather_header_reply: the command did not go out
};

// Sends "HEADER\n" and gathers the reply into reply (REPLY_SIZE bytes), NUL
// terminated: it waits up to about 2.45 s for the first bytes, then reads
// on until the reply holds its four lines or the line has been quiet for
// reply_quiet_ms. Returns the reply's length, 0 when none came,
// REPLY_READ_FAILED or REPLY_NOT_SENT.
int gather_header_reply(char *reply);

// Returns 1 when reply (n bytes) is whole: it holds a NUL, or four lines
// and ends with a line feed. Else 0.
int reply_complete(const char *reply, int n);

// Returns how long the line must be quiet before a reply at baudrate that
// is not yet whole counts as ended, in milliseconds: long enough for a
// slow line or a USB adapter that hands bytes over in packets.
int reply_quiet_ms(int baudrate);

// Splits a NUL-terminated reply into lines in place: carriage returns and
// line feeds separate lines, and empty lines are never produced. Stores at
// most max_lines line pointers and returns how many lines there are.
int split_reply_lines(char *reply, char **lines, int max_lines);

// Takes a gathered reply line by line, keeping its title and codes, and
// prints it in words to out (nothing when out is nullptr); blank_first puts
// an empty line before the title, as the menu does.
void report_header(char *reply, FILE *out, int blank_first);

// The menu's header report: asks the reader for the header and prints it.
void read_header();

#endif
