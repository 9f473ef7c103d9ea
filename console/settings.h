// The settings: the port index and the baud rate, from "config.ini".
#ifndef TOLLENBRIX_SETTINGS_H
#define TOLLENBRIX_SETTINGS_H

#include <cstddef>

extern int cport_nr; // zero-based port index
extern int bdrate;   // baud rate

// Parses text as a decimal integer (leading white space, an optional sign,
// digits up to the first non-digit), reading at most len bytes. Text without
// digits gives 0; a value beyond the int range gives INT_MIN or INT_MAX.
int decimal_field(const char *text, size_t len);

// Loads cport_nr and bdrate from "config.ini": the port index in bytes 0 to
// 1, the baud rate in bytes 2 to 9. Without the file, or when it is not a
// regular file, the defaults stay.
void read_config();

#endif
