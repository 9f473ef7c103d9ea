// SPDX-License-Identifier: MIT
// Reads the rate with termios2, which shows any rate exactly; it lives apart
// because its header cannot share a file with <termios.h>. Reading it changes
// nothing, so Wine still sees the plain settings it expects.
#include "line_speed.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

long line_speed(int fd, long *input) {
  termios2 tio;
  *input = -1;
  if (ioctl(fd, TCGETS2, &tio) != 0) return -1;
  *input = static_cast<long>(tio.c_ispeed);
  return static_cast<long>(tio.c_ospeed);
}
