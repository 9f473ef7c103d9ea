// SPDX-License-Identifier: MIT
// The settings: the port index and the baud rate, from "config.ini".
#ifndef TOLLENBRIX_SETTINGS_H
#define TOLLENBRIX_SETTINGS_H

#include <cstddef>

// The file the menu reads its settings from, in the folder it starts in.
#define CONFIG_FILE "config.ini"

// The port and rate the program opens.
struct settings {
  int port; // zero-based port index (0 is COM PORT 1)
  int baud; // baud rate
};

// The settings without a file: the first port at 57600 baud.
enum { DEFAULT_PORT = 0, DEFAULT_BAUD = 57600 };

// Parses text as a decimal integer (leading white space, an optional sign,
// digits up to the first non-digit), reading at most len bytes. Text without
// digits gives 0; a value beyond the int range gives INT_MIN or INT_MAX.
int decimal_field(const char *text, size_t len);

// Returns the settings the file at path holds: the port index in bytes 0 to
// 1, the baud rate in bytes 2 to 9, neither checked. Without the file, or
// when it is not a regular file, the defaults; once it is open, a field it
// does not hold parses as 0.
settings read_config(const char *path);

#endif
