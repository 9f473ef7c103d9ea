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
  return ioctl(fd, TCSETS2, &tio) == 0 ? 0 : -1;
}
