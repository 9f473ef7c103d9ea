// SPDX-License-Identifier: MIT
// Linux: the serial ports come from /sys/class/tty, what they are from the
// devices above them in sysfs, their stable names from /dev/serial/by-id.
// Every path is read under TOLLENBRIX_SYS_ROOT so that tests can lay out a
// machine of their own; the names shown stay "/dev/ttyUSB0". A path an
// override names is taken as it is, as the back end opens it.
//
// Which entries are ports: those with a device behind them (a "device"
// link), except serial core ports without a UART. The 8250 driver registers
// ttyS0 to ttyS31 whether or not a UART answers; a port without one has the
// type attribute 0 (PORT_UNKNOWN). So an entry whose type reads 0 is left
// out, and a ttyS* entry is listed only when its type reads a UART type.
// The driver's own name does not tell: on newer kernels every such port sits
// on the serial-base bus with the driver "port", placeholder or not.
#include "rs232_diagnose.h"
#include "rs232_ports.h"
#include "rs232_ports_list.h"
#include "rs232_ports_posix.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// How far above a tty's device its USB device may sit (port, interface, device).
const int usb_levels = 6;

// Returns true when text begins with prefix.
bool starts_with(const char *text, const char *prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Joins dir and name into out. Returns 0, or -1 when that does not fit.
int join(char *out, size_t size, const char *dir, const char *name) {
  int n = snprintf(out, size, "%s/%s", dir, name);
  return (n < 0 || static_cast<size_t>(n) >= size) ? -1 : 0;
}

// Reads the first line of the file dir/name into out, without its line end
// and trailing blanks. Returns 0, or -1 when it cannot be read (out empty).
int read_attribute(const char *dir, const char *name, char *out, size_t size) {
  out[0] = '\0';
  char path[PATH_MAX];
  if (size < 2 || join(path, sizeof path, dir, name) != 0) return -1;
  FILE *f = fopen(path, "r");
  if (f == nullptr) return -1;
  char *got = fgets(out, static_cast<int>(size), f);
  // Opened for reading only: a failed close loses nothing.
  (void)fclose(f);
  if (got == nullptr) {
    out[0] = '\0';
    return -1;
  }
  size_t n = strlen(out);
  while (n > 0 &&
         (out[n - 1] == '\n' || out[n - 1] == '\r' || out[n - 1] == ' ' || out[n - 1] == '\t')) {
    out[--n] = '\0';
  }
  return 0;
}

// Writes the last part of the target of the link dir/name into out.
// Returns 0, or -1 when there is no such link (out empty).
int link_base(const char *dir, const char *name, char *out, size_t size) {
  out[0] = '\0';
  char path[PATH_MAX];
  char target[PATH_MAX];
  if (join(path, sizeof path, dir, name) != 0) return -1;
  ssize_t n = readlink(path, target, sizeof target - 1);
  if (n < 0) return -1;
  target[n] = '\0';
  const char *slash = strrchr(target, '/');
  rs232_copy_field(out, size, slash != nullptr ? slash + 1 : target);
  return 0;
}

// Cuts path to its parent folder, never above bound (a prefix of path).
// Returns 0, or -1 when path is already at bound.
int go_up(char *path, const char *bound) {
  size_t floor = strlen(bound);
  char *slash = strrchr(path, '/');
  if (slash == nullptr || static_cast<size_t>(slash - path) <= floor) return -1;
  *slash = '\0';
  return 0;
}

// Writes the name of the driver serving the device folder dev into out, ""
// when none. Newer kernels put a serial-base port and controller between a
// UART and its driver ("serial8250", "serial"); those are stepped over.
void device_driver(const char *dev, const char *bound, char *out, size_t size) {
  char dir[PATH_MAX];
  rs232_copy_field(dir, sizeof dir, dev);
  char subsystem[64];
  for (int up = 0; up < 4; ++up) {
    if (link_base(dir, "subsystem", subsystem, sizeof subsystem) != 0) break;
    if (strcmp(subsystem, "serial-base") != 0 || go_up(dir, bound) != 0) break;
  }
  (void)link_base(dir, "driver", out, size);
}

// Fills usb_id, maker and product from the nearest USB device above the
// device folder dev. Returns 1 when there is one, else 0.
int read_usb(const char *dev, const char *bound, rs232_port_record *record) {
  char dir[PATH_MAX];
  rs232_copy_field(dir, sizeof dir, dev);
  char vendor[16];
  char product_id[16];
  for (int up = 0; up < usb_levels; ++up) {
    if (read_attribute(dir, "idVendor", vendor, sizeof vendor) == 0 &&
        read_attribute(dir, "idProduct", product_id, sizeof product_id) == 0 && vendor[0] != '\0') {
      snprintf(record->usb_id, sizeof record->usb_id, "%.4s:%.4s", vendor, product_id);
      (void)read_attribute(dir, "manufacturer", record->maker, sizeof record->maker);
      (void)read_attribute(dir, "product", record->product, sizeof record->product);
      return 1;
    }
    if (go_up(dir, bound) != 0) break;
  }
  return 0;
}

// Writes "/dev/serial/by-id/<link>" for the by-id link pointing at the tty
// called name into out, "" when none does; of several, the first by name.
// udev points them at "../../<name>", so the target's last part tells.
void read_stable(const char *name, char *out, size_t size) {
  out[0] = '\0';
  char dir[PATH_MAX];
  if (rs232_rooted(dir, sizeof dir, "/dev/serial/by-id") != 0) return;
  DIR *d = opendir(dir);
  if (d == nullptr) return;
  char best[NAME_MAX + 1] = "";
  char target[NAME_MAX + 1];
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (link_base(dir, e->d_name, target, sizeof target) != 0 || strcmp(target, name) != 0) {
      continue;
    }
    if (best[0] == '\0' || strcmp(e->d_name, best) < 0) {
      rs232_copy_field(best, sizeof best, e->d_name);
    }
  }
  (void)closedir(d);
  if (best[0] == '\0') return;
  int n = snprintf(out, size, "/dev/serial/by-id/%s", best);
  // A cut name would name nothing.
  if (n < 0 || static_cast<size_t>(n) >= size) out[0] = '\0';
}

// Returns true when the entry folder of the tty called name is a port to
// list (see the rule at the top of this file).
bool has_uart(const char *entry, const char *name) {
  char type[16];
  bool typed = read_attribute(entry, "type", type, sizeof type) == 0 && type[0] != '\0';
  if (typed && strcmp(type, "0") == 0) return false;
  return typed || !starts_with(name, "ttyS");
}

// Fills record from the /sys/class/tty entry called name in the folder
// ttys, walking no higher than bound; rdev gets its device number (0 when
// unknown). Returns 0 when it is a port to list, -1 when not.
int read_port(const char *ttys, const char *name, const char *bound, rs232_port_record *record,
              dev_t *rdev) {
  rs232_record_clear(record);
  *rdev = 0;
  char entry[PATH_MAX];
  char link[PATH_MAX];
  char dev[PATH_MAX];
  if (join(entry, sizeof entry, ttys, name) != 0 || join(link, sizeof link, entry, "device") != 0) {
    return -1;
  }
  if (realpath(link, dev) == nullptr || !has_uart(entry, name)) return -1;
  if (join(record->name, sizeof record->name, "/dev", name) != 0) return -1;
  // A device outside sysfs's folder has nothing above it to read.
  if (!starts_with(dev, bound)) bound = dev;

  char number[32];
  unsigned major_number = 0;
  unsigned minor_number = 0;
  if (read_attribute(entry, "dev", number, sizeof number) == 0 &&
      sscanf(number, "%u:%u", &major_number, &minor_number) == 2) {
    *rdev = makedev(major_number, minor_number);
  }
  device_driver(dev, bound, record->driver, sizeof record->driver);
  int usb = read_usb(dev, bound, record);
  read_stable(name, record->stable, sizeof record->stable);
  if (starts_with(name, "ttyACM")) {
    record->kind = RS232_PORT_USB_CDC;
  } else if (usb || starts_with(name, "ttyUSB")) {
    record->kind = RS232_PORT_USB_SERIAL;
  }
  char node[PATH_MAX];
  if (rs232_rooted(node, sizeof node, record->name) == 0) rs232_node_check(record, node);
  return 0;
}

// Returns true when process pid has a descriptor on what target describes:
// the same device for a device, the same file for anything else.
bool holds(const char *pid, const struct stat *target) {
  char dir[PATH_MAX];
  int length = snprintf(dir, sizeof dir, "/proc/%s/fd", pid);
  if (length < 0 || static_cast<size_t>(length) >= sizeof dir) return false;
  DIR *fds = opendir(dir);
  if (fds == nullptr) return false;
  bool found = false;
  char path[PATH_MAX];
  char text[8];
  struct stat st;
  while (!found) {
    dirent *e = readdir(fds);
    if (e == nullptr) break;
    if (e->d_name[0] == '.' || join(path, sizeof path, dir, e->d_name) != 0) continue;
    // Sockets, pipes and anonymous inodes ("socket:[123]") are never a port.
    ssize_t n = readlink(path, text, sizeof text);
    if (n <= 0 || text[0] != '/') continue;
    if (stat(path, &st) != 0) continue;
    if (S_ISCHR(target->st_mode)) {
      found = S_ISCHR(st.st_mode) && st.st_rdev == target->st_rdev;
    } else {
      found = st.st_dev == target->st_dev && st.st_ino == target->st_ino;
    }
  }
  (void)closedir(fds);
  return found;
}

// The most of a holder's command line that its entry shows.
const size_t command_size = 1024;

// Writes the command line of process pid into out: its arguments joined by
// spaces, a control character as "?", "..." where it is cut to fit. A
// process without one (a kernel thread, a zombie) is named by the name the
// kernel keeps for it, or "?".
void read_command(const char *pid, char *out, size_t size) {
  char proc_dir[PATH_MAX];
  char path[PATH_MAX];
  out[0] = '\0';
  if (join(proc_dir, sizeof proc_dir, "/proc", pid) != 0 ||
      join(path, sizeof path, proc_dir, "cmdline") != 0) {
    rs232_copy_field(out, size, "?");
    return;
  }
  size_t n = 0;
  bool cut = false;
  FILE *f = fopen(path, "r");
  if (f != nullptr) {
    n = fread(out, 1, size - 1, f);
    int next = n == size - 1 ? fgetc(f) : EOF;
    // The last argument's own NUL does not make the line longer.
    cut = next != EOF && (next != '\0' || fgetc(f) != EOF);
    // Opened for reading only: a failed close loses nothing.
    (void)fclose(f);
  }
  // The arguments end in a NUL each, the last one too.
  while (n > 0 && out[n - 1] == '\0')
    --n;
  out[n] = '\0';
  for (size_t i = 0; i < n; ++i) {
    if (out[i] == '\0') {
      out[i] = ' ';
    } else if (static_cast<unsigned char>(out[i]) < 0x20 || out[i] == 0x7F) {
      out[i] = '?';
    }
  }
  if (cut && size > 4) memcpy(out + size - 4, "...", 4);
  if (n == 0 && (read_attribute(proc_dir, "comm", out, size) != 0 || out[0] == '\0')) {
    rs232_copy_field(out, size, "?");
  }
}

// Writes the name of user uid into out, or the number when it has none.
void user_name(uid_t uid, char *out, size_t size) {
  struct passwd entry;
  struct passwd *found = nullptr;
  char buf[1024];
  if (getpwuid_r(uid, &entry, buf, sizeof buf, &found) == 0 && found != nullptr) {
    rs232_copy_field(out, size, entry.pw_name);
  } else {
    snprintf(out, size, "%lu", static_cast<unsigned long>(uid));
  }
}

// Returns the group this system gives its serial ports, as far as its name
// tells: dialout on Debian, Ubuntu and Fedora, uucp on Arch; nullptr when
// neither exists.
const char *serial_group() {
  const char *const groups[] = {"dialout", "uucp"};
  for (const char *name : groups) {
    struct group entry;
    struct group *found = nullptr;
    char buf[4096];
    if (getgrnam_r(name, &entry, buf, sizeof buf, &found) == 0 && found != nullptr) return name;
  }
  return nullptr;
}

// Returns true when text is a process id other than the caller's.
bool other_pid(const char *text) {
  if (text[0] == '\0') return false;
  for (const char *c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return strtol(text, nullptr, 10) != static_cast<long>(getpid());
}

} // namespace

int RS232_ListPorts(rs232_port_record *list, int max) {
  if (list == nullptr || max <= 0) return 0;
  rs232_slot slots[RS232_PORT_COUNT];
  rs232_slots_read(slots);
  int count = 0;
  char sys[PATH_MAX];
  char bound[PATH_MAX];
  char ttys[PATH_MAX];
  DIR *d = nullptr;
  // Without sysfs only the overrides are known.
  if (rs232_rooted(sys, sizeof sys, "/sys") == 0 && realpath(sys, bound) != nullptr &&
      rs232_rooted(ttys, sizeof ttys, "/sys/class/tty") == 0) {
    d = opendir(ttys);
  }
  if (d != nullptr) {
    rs232_port_record record;
    dev_t rdev = 0;
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.' || read_port(ttys, e->d_name, bound, &record, &rdev) != 0) continue;
      rs232_slots_place(slots, &record, rdev);
      count = rs232_list_insert(list, count, max, &record);
    }
    (void)closedir(d);
  }
  return rs232_slots_add_unmatched(slots, list, count, max);
}

int rs232_port_holders(const char *device, char *out, size_t size) {
  if (size > 0) out[0] = '\0';
  struct stat target;
  if (stat(device, &target) != 0) return 0;
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return 0;
  int found = 0;
  size_t used = 0;
  char command[command_size];
  char entry[command_size + 64];
  while (dirent *e = readdir(proc)) {
    if (!other_pid(e->d_name) || !holds(e->d_name, &target)) continue;
    read_command(e->d_name, command, sizeof command);
    int n =
        snprintf(entry, sizeof entry, "%s%s (pid %s)", found > 0 ? ", " : "", command, e->d_name);
    ++found;
    if (n < 0 || static_cast<size_t>(n) >= sizeof entry || used + static_cast<size_t>(n) >= size) {
      // Once one does not fit, none after it is written either.
      used = size;
      continue;
    }
    memcpy(out + used, entry, static_cast<size_t>(n) + 1);
    used += static_cast<size_t>(n);
  }
  (void)closedir(proc);
  return found;
}

void rs232_permission_hint(const char *device, char *out, size_t size) {
  if (size > 0) out[0] = '\0';
  struct stat st;
  if (stat(device, &st) != 0) return;
  char group[64];
  char owner[64];
  rs232_group_name(st.st_gid, group, sizeof group);
  user_name(st.st_uid, owner, sizeof owner);
  bool owner_may = (st.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR);
  bool group_may = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  // Joining root's group would give root's other files away; a group that
  // may not read and write the device would not help.
  if (group_may && st.st_gid != 0) {
    snprintf(out, size,
             "the device belongs to the group %s: sudo usermod -aG %s $USER, then log in again",
             group, group);
    return;
  }
  char who[192];
  if (owner_may && group_may) {
    snprintf(who, sizeof who, "only %s and the group %s may open it", owner, group);
  } else if (owner_may) {
    snprintf(who, sizeof who, "only %s may open it", owner);
  } else if (group_may) {
    snprintf(who, sizeof who, "only the group %s may open it", group);
  } else {
    snprintf(who, sizeof who, "no one may open it for reading and writing");
  }
  const char *serial = serial_group();
  if (serial != nullptr) {
    snprintf(out, size,
             "%s: a udev rule can give it to the group %s, which this system's serial ports "
             "belong to; see man tollenbrix",
             who, serial);
  } else {
    snprintf(out, size, "%s: a udev rule can give it to a group of yours; see man tollenbrix", who);
  }
}

bool rs232_brltty_present() {
  const char *const programs[] = {"/usr/bin/brltty", "/usr/sbin/brltty", "/bin/brltty",
                                  "/sbin/brltty"};
  char path[PATH_MAX];
  struct stat st;
  for (const char *program : programs) {
    if (rs232_rooted(path, sizeof path, program) == 0 && stat(path, &st) == 0) return true;
  }
  const char *const rule_dirs[] = {"/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
  for (const char *rules : rule_dirs) {
    if (rs232_rooted(path, sizeof path, rules) != 0) continue;
    DIR *d = opendir(path);
    if (d == nullptr) continue;
    bool found = false;
    while (dirent *e = readdir(d)) {
      if (strstr(e->d_name, "brltty") != nullptr) found = true;
    }
    (void)closedir(d);
    if (found) return true;
  }
  return false;
}
