// SPDX-License-Identifier: MIT
// macOS: the serial ports are the call-out devices /dev/cu.*, which open
// without waiting for a carrier. Their names tell a USB serial adapter
// ("usbserial", "wchusbserial", "SLAB_USBtoUART") from a USB CDC board
// ("usbmodem"). The overrides come from the environment as on Linux.
#include "rs232_diagnose.h"
#include "rs232_ports.h"
#include "rs232_ports_list.h"
#include "rs232_ports_posix.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>

namespace {

// Returns the kind that the name of a call-out device suggests.
int kind_of(const char *name) {
  if (strstr(name, "usbmodem") != nullptr) return RS232_PORT_USB_CDC;
  if (strstr(name, "usbserial") != nullptr || strstr(name, "SLAB_USBtoUART") != nullptr) {
    return RS232_PORT_USB_SERIAL;
  }
  return RS232_PORT_OTHER;
}

} // namespace

int RS232_ListPorts(rs232_port_record *list, int max) {
  if (list == nullptr || max <= 0) return 0;
  rs232_slot slots[RS232_PORT_COUNT];
  rs232_slots_read(slots);
  int count = 0;
  char dev[PATH_MAX];
  DIR *d = rs232_rooted(dev, sizeof dev, "/dev") == 0 ? opendir(dev) : nullptr;
  if (d != nullptr) {
    rs232_port_record record;
    char node[PATH_MAX];
    struct stat st;
    while (dirent *e = readdir(d)) {
      if (strncmp(e->d_name, "cu.", 3) != 0) continue;
      rs232_record_clear(&record);
      int shown = snprintf(record.name, sizeof record.name, "/dev/%s", e->d_name);
      int rooted = snprintf(node, sizeof node, "%s/%s", dev, e->d_name);
      if (shown < 0 || shown >= static_cast<int>(sizeof record.name) || rooted < 0 ||
          rooted >= static_cast<int>(sizeof node)) {
        continue;
      }
      record.kind = kind_of(e->d_name);
      rs232_node_check(&record, node);
      dev_t rdev = (stat(node, &st) == 0 && S_ISCHR(st.st_mode)) ? st.st_rdev : 0;
      rs232_slots_place(slots, &record, rdev);
      count = rs232_list_insert(list, count, max, &record);
    }
    (void)closedir(d);
  }
  return rs232_slots_add_unmatched(slots, list, count, max);
}

int rs232_port_holders(const char * /*device*/, char *out, size_t size) {
  if (size > 0) out[0] = '\0';
  return 0;
}

bool rs232_brltty_present() { return false; }

void rs232_permission_hint(const char * /*device*/, char *out, size_t size) {
  if (size > 0) out[0] = '\0';
}
