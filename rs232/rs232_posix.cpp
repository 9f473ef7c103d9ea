// SPDX-License-Identifier: MIT
// The POSIX back end (Linux, macOS): port index i is the device named by the
// environment variable TOLLENBRIX_COM<i+1>, or else the default table's entry.
#include "rs232.h"
#include "rs232_diagnose.h"
#include "rs232_port.h"
#include "rs232_posix_speed.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// USB serial adapters (FTDI, CH340, CP210x) first, then USB CDC devices
// (Arduino-style boards).
const char *const comports[RS232_PORT_COUNT] = {
    "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB3", "/dev/ttyUSB4", "/dev/ttyUSB5",
    "/dev/ttyUSB6", "/dev/ttyUSB7", "/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyACM2", "/dev/ttyACM3",
    "/dev/ttyACM4", "/dev/ttyACM5", "/dev/ttyACM6", "/dev/ttyACM7",
};

// The descriptor of each open port; -1 where none is (descriptor 0 is standard input).
int Cport[RS232_PORT_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// The rate each open port's driver runs its line at, as it read back after the open.
int line_rate[RS232_PORT_COUNT];

// Milliseconds on a clock that never jumps.
long long now_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Notes why opening device failed (err: the system's error code), and what
// to do about it where that is known, closes fd when it is open and returns
// the step's error code, step.
int fail_open(int fd, const char *device, int err, int step) {
  const char *reason = strerror(err);
  int kind = RS232_OPEN_OTHER;
  char hint[2048] = "";
  if (err == EACCES || err == EPERM) {
    reason = "permission denied";
    kind = RS232_OPEN_DENIED;
    rs232_permission_hint(device, hint, sizeof hint);
  } else if (err == ENOTTY || err == EISDIR) {
    // A file, a folder or a device of another kind (/dev/null) has no line settings.
    reason = "not a serial port";
    kind = RS232_OPEN_NOT_A_PORT;
  } else if (err == EWOULDBLOCK || err == EBUSY) {
    // flock says "would block" where it means that another program holds the port.
    reason = "held by another program";
    kind = RS232_OPEN_HELD;
    (void)rs232_port_holders(device, hint, sizeof hint);
  } else if (err == ENOENT || err == ENODEV || err == ENXIO) {
    reason = "no such device";
    kind = RS232_OPEN_MISSING;
    // brltty's udev rules take CH340 adapters (ttyUSB) away as they are plugged in.
    if (strstr(device, "ttyUSB") != nullptr && rs232_brltty_present())
      snprintf(hint, sizeof hint, "%s",
               "brltty, a braille display driver, is installed and takes CH340 adapters as soon "
               "as they are plugged in: see the README to remove it");
  }
  rs232_note_failure(kind, device, reason, hint);
  if (fd >= 0) close(fd);
  return step;
}

// Puts a terminal into raw 8-N-1 without flow control, reads never waiting.
void make_raw(termios *tio) {
  tio->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                         IXON | IXOFF | IXANY | INPCK);
  tio->c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio->c_cflag |= CS8 | CREAD | CLOCAL;
  tio->c_cc[VMIN] = 0;
  tio->c_cc[VTIME] = 0;
}

// Writes all size bytes, waiting while the port's queue is full.
// Returns 0 when all were written, -1 on failure or a stalled port.
int write_all(int fd, const unsigned char *buf, int size) {
  int done = 0;
  while (done < size) {
    ssize_t n = write(fd, buf + done, static_cast<size_t>(size - done));
    if (n > 0) {
      done += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    pollfd waiting = {fd, POLLOUT, 0};
    int ready = poll(&waiting, 1, rs232_stall_ms);
    if (ready == 0) return -1;
    if (ready < 0 && errno != EINTR) return -1;
    if (ready > 0 && (waiting.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return -1;
  }
  return 0;
}

// Waits until the bytes written have left the port's output queue. Returns
// 0 when they have, -1 when the queue stopped shrinking for the stall limit.
int drain(int fd) {
  int last = -1;
  long long moved = now_ms();
  for (;;) {
    int queued = 0;
    // A driver that cannot say what it holds is taken at its word that it sent it.
    if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
    long long now = now_ms();
    if (last < 0 || queued < last) {
      last = queued;
      moved = now;
    } else if (now - moved >= rs232_stall_ms) {
      return -1;
    }
    timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  // Only the UART's own few bytes of FIFO can be left now. A signal the
  // program lives through (the first Ctrl-C of a job) cuts the wait short.
  while (tcdrain(fd) != 0) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

int modem_lines(int index) {
  int lines = 0;
  if (ioctl(Cport[index], TIOCMGET, &lines) != 0) return 0;
  return lines;
}

void set_modem_lines(int index, unsigned long request, int lines) {
  // ptys and some adapters have no modem lines; the data still flows.
  (void)ioctl(Cport[index], request, &lines);
}

} // namespace

const char *rs232_table_name(int index) { return comports[index]; }

bool RS232_IsPortName(const char *name) { return strchr(name, '/') != nullptr; }

const char *rs232_device_name(int index) {
  char variable[32];
  RS232_PortVariable(index, variable, sizeof variable);
  const char *name = getenv(variable);
  return (name != nullptr && name[0] != '\0') ? name : comports[index];
}

int rs232_open_device(int index, const char *device, int baudrate) {
  int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail_open(-1, device, errno, RS232_ERR_OPEN);
  // Held by nobody else, as on Windows: TIOCEXCL does not bind root, flock does.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return fail_open(fd, device, errno, RS232_ERR_OPEN);
  }

  termios tio;
  if (tcgetattr(fd, &tio) != 0) {
    return fail_open(fd, device, errno, RS232_ERR_DCB);
  }
  if (ioctl(fd, TIOCEXCL) != 0) return fail_open(fd, device, errno, RS232_ERR_OPEN);
  make_raw(&tio);
  int rate = -1;
  if (tcsetattr(fd, TCSANOW, &tio) != 0 || (rate = rs232_set_speed(fd, baudrate)) < 0) {
    int err = errno;
    (void)ioctl(fd, TIOCNXCL);
    return fail_open(fd, device, err, RS232_ERR_CONFIG);
  }

  // A pty refuses this; that is not a failed open.
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)ioctl(fd, TIOCMBIS, &lines);

  Cport[index] = fd;
  line_rate[index] = rate;
  return 0;
}

int RS232_WaitComport(int comport_number, unsigned char *buf, int size, int wait_ms) {
  if (size > RS232_MAX_READ) size = RS232_MAX_READ;
  if (size <= 0) return 0;
  int fd = Cport[comport_number];
  pollfd waiting = {fd, POLLIN, 0};
  int ready = poll(&waiting, 1, wait_ms);
  if (ready < 0) return errno == EINTR ? 0 : RS232_ERR_READ;
  if (ready == 0) return 0;
  ssize_t n = read(fd, buf, static_cast<size_t>(size));
  if (n > 0) return static_cast<int>(n);
  // After poll woke, only a passing EAGAIN or EINTR on a line that did not
  // hang up is no news. A read that finds nothing (with VMIN 0 a live line
  // has nothing only when poll did not wake), or any other error, means the
  // device is gone.
  bool passing = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) &&
                 (waiting.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
  return passing ? 0 : RS232_ERR_READ;
}

int RS232_SendByte(int comport_number, unsigned char value) {
  return write_all(Cport[comport_number], &value, 1) == 0 ? 0 : RS232_ERR_WRITE;
}

int RS232_SendBuf(int comport_number, const unsigned char *buf, int size) {
  if (size < 0) return RS232_ERR_WRITE;
  int fd = Cport[comport_number];
  // Return only once the bytes have left, as a synchronous write does on Windows,
  // so that a pause after a block is a pause on the line.
  if (write_all(fd, buf, size) != 0 || drain(fd) != 0) return RS232_ERR_WRITE;
  return size;
}

void RS232_flushRX(int comport_number) {
  // Nothing to report: a queue that cannot be flushed is read as it is.
  (void)tcflush(Cport[comport_number], TCIFLUSH);
}

int RS232_LineRate(int comport_number) {
  if (static_cast<unsigned>(comport_number) >= RS232_PORT_COUNT) return 0;
  return Cport[comport_number] >= 0 ? line_rate[comport_number] : 0;
}

void RS232_CloseComport(int comport_number) {
  int fd = Cport[comport_number];
  if (fd < 0) return;
  // The exclusive mode outlives this descriptor while any other stays open.
  // Only ioctl and close here: this also runs in a signal handler.
  (void)ioctl(fd, TIOCNXCL);
  close(fd);
  Cport[comport_number] = -1;
}

int RS232_IsCTSEnabled(int comport_number) {
  return (modem_lines(comport_number) & TIOCM_CTS) ? 1 : 0;
}

int RS232_IsDSREnabled(int comport_number) {
  return (modem_lines(comport_number) & TIOCM_DSR) ? 1 : 0;
}

void RS232_enableDTR(int comport_number) { set_modem_lines(comport_number, TIOCMBIS, TIOCM_DTR); }
void RS232_disableDTR(int comport_number) { set_modem_lines(comport_number, TIOCMBIC, TIOCM_DTR); }
void RS232_enableRTS(int comport_number) { set_modem_lines(comport_number, TIOCMBIS, TIOCM_RTS); }
void RS232_disableRTS(int comport_number) { set_modem_lines(comport_number, TIOCMBIC, TIOCM_RTS); }
