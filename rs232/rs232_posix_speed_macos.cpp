// SPDX-License-Identifier: MIT
// macOS: IOSSIOSPEED takes any rate, and must follow tcsetattr, which resets
// it. Nothing reads the rate back, so the driver is taken at its word.
#include "rs232_posix_speed.h"

#include <IOKit/serial/ioss.h>
#include <sys/ioctl.h>
#include <termios.h>

int rs232_set_speed(int fd, int baudrate) {
  speed_t speed = static_cast<speed_t>(baudrate);
  return ioctl(fd, IOSSIOSPEED, &speed) == 0 ? baudrate : -1;
}
