// SPDX-License-Identifier: MIT
// The program's diagnostics on standard error.
#include "say.h"

#include <cstdarg>
#include <cstdio>

void say(const char *format, ...) {
  // Diagnostics can only be tried: there is nowhere left to report their failure.
  (void)fflush(stdout);
  (void)fputs("tollenbrix: ", stderr);
  va_list args;
  va_start(args, format);
  (void)vfprintf(stderr, format, args);
  va_end(args);
  (void)fputc('\n', stderr);
}
