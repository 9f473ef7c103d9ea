// SPDX-License-Identifier: MIT
// Elsewhere the rate is only known when it has a B-constant.
#include "line_speed.h"

#include <termios.h>

long line_speed(int fd, long *input) {
  termios tio;
  *input = -1;
  if (tcgetattr(fd, &tio) != 0) return -1;
  *input = static_cast<long>(cfgetispeed(&tio));
  return static_cast<long>(cfgetospeed(&tio));
}
