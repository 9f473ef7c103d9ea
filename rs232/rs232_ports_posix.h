// SPDX-License-Identifier: MIT
// What the Linux and macOS port listings share: the sixteen devices the menu
// reaches (environment overrides, else the default table), the folder the
// system's files are read under, and the checks of a device node.
// Not for use outside rs232/.
#ifndef TOLLENBRIX_RS232_PORTS_POSIX_H
#define TOLLENBRIX_RS232_PORTS_POSIX_H

#include "rs232.h"
#include "rs232_ports.h"

#include <cstddef>

#include <sys/types.h>

// The device one menu index names.
struct rs232_slot {
  const char *device; // the environment's text, or the default table's name
  dev_t rdev;         // the device's number when it is a character device, else 0
  char variable[20];  // "TOLLENBRIX_COM3" when the environment names the device, else ""
  bool matched;       // a listed device answered to the override
};

// Fills the RS232_PORT_COUNT slots as the back end chooses its devices: the variable
// TOLLENBRIX_COM<i+1> when set and not empty, else the default table.
void rs232_slots_read(rs232_slot *slots);

// Gives record, whose name and stable link are filled and whose device
// number is rdev (0 when unknown), the index of the slots naming it: the
// first override naming it (with set_by), else the first table entry naming
// it whose slot no override took. An override names it by its name, its
// stable link or its device number. Marks the overrides it answered.
void rs232_slots_place(rs232_slot *slots, rs232_port_record *record, dev_t rdev);

// Adds to list a record for each override that no listed device answered,
// with what is known of the path it names; of several naming the same text
// only the first. Returns the new count.
int rs232_slots_add_unmatched(rs232_slot *slots, rs232_port_record *list, int count, int max);

// Returns the folder the system's files are read under: the test-only
// variable TOLLENBRIX_SYS_ROOT, or "" for the real root.
const char *rs232_sys_root();

// Writes the root followed by path into out. Returns 0, or -1 when that does
// not fit in size bytes (out is then empty).
int rs232_rooted(char *out, size_t size, const char *path);

// Fills present, accessible (reading and writing, as this process's
// effective user), group (the node's group, by name or else by number) and,
// when this user may not open it, advice from the node at path, taken as it
// is. All stay 0 or empty when the node is not there.
void rs232_node_check(rs232_port_record *record, const char *path);

// Writes the name of group gid into out, or its number when it has none.
void rs232_group_name(gid_t gid, char *out, size_t size);

#endif
