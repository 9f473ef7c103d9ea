// SPDX-License-Identifier: MIT
// Linux: termios2 with BOTHER takes any rate. It lives apart because its
// header cannot share a file with <termios.h>.
#include "rs232_posix_speed.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

int rs232_set_speed(int fd, int baudrate) {
  termios2 tio;
  if (ioctl(fd, TCGETS2, &tio) != 0) return -1;
  tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = static_cast<speed_t>(baudrate);
  tio.c_ospeed = static_cast<speed_t>(baudrate);
  if (ioctl(fd, TCSETS2, &tio) != 0) return -1;
  // A driver writes back the rate it took; one that did not is taken at its word.
  termios2 now;
  if (ioctl(fd, TCGETS2, &now) != 0 || now.c_ospeed == 0) return baudrate;
  return static_cast<int>(now.c_ospeed);
}
