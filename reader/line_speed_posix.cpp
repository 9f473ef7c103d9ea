// Elsewhere the rate is only known when it has a B-constant.
#include "line_speed.h"

#include <termios.h>

long line_speed(int fd) {
  termios tio;
  if (tcgetattr(fd, &tio) != 0) return -1;
  return static_cast<long>(cfgetospeed(&tio));
}
