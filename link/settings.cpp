// SPDX-License-Identifier: MIT
// The settings file "config.ini": the port index in bytes 0 to 1, the baud
// rate in bytes 2 to 9, each a decimal field.
#include "settings.h"

#include "host.h"

#include <climits>
#include <cstdio>

int decimal_field(const char *text, size_t len) {
  size_t i = 0;
  while (i < len && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
    ++i;
  bool negative = false;
  if (i < len && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < len && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Saturate, so that a huge number never wraps into a small valid one.
    if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

settings read_config(const char *path) {
  settings found = {DEFAULT_PORT, DEFAULT_BAUD};
  // A FIFO or a device by that name would hold up the start, or never end.
  FILE *config = host_open_regular(path);
  if (config == nullptr) return found;
  char scratch[8];
  // Each field is parsed from its own read alone.
  size_t got = fread(scratch, 1, 2, config);
  found.port = decimal_field(scratch, got);
  got = fread(scratch, 1, sizeof scratch, config);
  found.baud = decimal_field(scratch, got);
  // Read-only: a failed close loses nothing.
  (void)fclose(config);
  return found;
}
