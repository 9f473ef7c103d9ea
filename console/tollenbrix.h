// The console application's process-wide state and its actions.
#ifndef TOLLENBRIX_TOLLENBRIX_H
#define TOLLENBRIX_TOLLENBRIX_H

#include <cstddef>

// Settings, from "config.ini" (settings.cpp).
extern int cport_nr; // zero-based port index
extern int bdrate;   // baud rate

// The header report (header.cpp).
enum { TITLE_KEEP = 30 };
extern char gametitle[TITLE_KEEP + 1]; // the title of the last header reply
extern int headercounter;              // index of the reply line being handled
extern int cartridgeType;              // type code of the reply being handled

// The transfers (transfer.cpp). Room for a '_' in front of a 20-character
// title part and the ".sav" extension.
enum { TITLE_IN_NAME = 20, FILENAME_SIZE = 1 + TITLE_IN_NAME + 4 + 1 };
extern char filename[FILENAME_SIZE];

// Parses text as a decimal integer (leading white space, an optional sign,
// digits up to the first non-digit), reading at most len bytes. Text without
// digits gives 0; a value beyond the int range gives INT_MIN or INT_MAX.
int decimal_field(const char *text, size_t len);

// Loads cport_nr and bdrate from "config.ini"; without the file the defaults stay.
void read_config();

// Returns the first character of the next input line (or EOF) and consumes
// the rest of that line.
int read_one_letter();

// The header report: asks the reader for the header and prints it in words.
void read_header();

// Splits a NUL-terminated reply into lines in place: carriage returns and
// line feeds separate lines, and empty lines are never produced. Stores at
// most max_lines line pointers and returns how many lines there are.
int split_reply_lines(char *reply, char **lines, int max_lines);

// Return the wording for a code of the header (always a text, "Not found"
// for a code outside the tables).
const char *cartridge_type_name(int code);
const char *rom_size_name(int code, int cartridge_type);
const char *ram_size_name(int code, int cartridge_type);

// Builds into filename the file name for the stored title and an extension
// (".gb" or ".sav"): the title's first 20 characters, never a path or a
// Windows device name.
void make_file_name(const char *extension);

// Progress marks. Each takes the running total after it grew and the next
// mark, which it advances; it returns the number of KiB to print, or -1.
int dump_mark(int total, int unit, int *next_mark);
int restore_mark(int total, int *next_mark);

// A dump: creates path, sends command and stores every byte received until
// the reader falls silent. Returns 0 when all of it is in the file; else
// prints why and returns 1.
int write_to_file(const char *path, const char *command, int unit);

// A restore: sends command, then the file at path in 64-byte blocks. Returns
// 0 when every block went out; else prints why and returns 1.
int read_from_file(const char *path, const char *command);

#endif
