// SPDX-License-Identifier: MIT
// Preloaded into QEMU by the rig: modem lines for host pseudo-terminals.
//
// QEMU hands the guest's DTR and RTS to the host end of a serial chardev
// with TIOCMSET, after a TIOCMGET, and reads CTS, DSR, DCD and RI with
// TIOCMGET. A pseudo-terminal has no modem lines and refuses both (ENOTTY),
// so nothing of them would reach the virtual reader. This library answers
// those requests for pseudo-terminals instead: it keeps the lines the guest
// sets, and writes them down for the rig in the folder TOLLENBRIX_MODEM_DIR:
//
//   <N>.out  a line "<time> <bits>" each time the guest sets its lines on
//            /dev/pts/<N>: the time on CLOCK_MONOTONIC in seconds (the
//            virtual reader's clock), the TIOCM_DTR | TIOCM_RTS bits in decimal
//
// The lines the host would set (CTS, DSR, DCD, RI) read as off.
// Every other request, and every other descriptor, goes to the C library.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// The pseudo-terminals' slaves have the majors 136 to 143 (UNIX98_PTY_SLAVE_MAJOR).
const unsigned pty_first_major = 136;
const unsigned pty_majors = 8;
const int guest_lines = TIOCM_DTR | TIOCM_RTS;

// What the guest set on each pseudo-terminal, by its number (a small table: the rig uses few).
const int max_ptys = 4096;
int set_lines[max_ptys];

using ioctl_function = int (*)(int, unsigned long, ...);

// Returns the C library's ioctl.
ioctl_function real_ioctl() {
  static ioctl_function real = reinterpret_cast<ioctl_function>(dlsym(RTLD_NEXT, "ioctl"));
  return real;
}

// Returns the number N of /dev/pts/N that fd is open on, or -1 for any other file.
int pty_number(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return -1;
  unsigned major_number = major(st.st_rdev);
  if (major_number < pty_first_major || major_number >= pty_first_major + pty_majors) return -1;
  int number = static_cast<int>((major_number - pty_first_major) * 256 + minor(st.st_rdev));
  return number < max_ptys ? number : -1;
}

// Notes what the guest set on pseudo-terminal number, for the rig.
void note_guest_bits(int number, int bits) {
  set_lines[number] = bits & guest_lines;
  const char *dir = getenv("TOLLENBRIX_MODEM_DIR");
  if (dir == nullptr) return;
  char path[4096];
  snprintf(path, sizeof path, "%s/%d.out", dir, number);
  FILE *f = fopen(path, "a");
  if (f == nullptr) return;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  fprintf(f, "%.6f %d\n", static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9, set_lines[number]);
  fclose(f);
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void *argument = va_arg(args, void *);
  va_end(args);
  bool modem =
      request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
  int number = modem ? pty_number(fd) : -1;
  if (number < 0) return real_ioctl()(fd, request, argument);
  int *bits = static_cast<int *>(argument);
  if (request == TIOCMGET) {
    *bits = set_lines[number];
  } else if (request == TIOCMSET) {
    note_guest_bits(number, *bits);
  } else if (request == TIOCMBIS) {
    note_guest_bits(number, set_lines[number] | *bits);
  } else {
    note_guest_bits(number, set_lines[number] & ~*bits);
  }
  return 0;
}
