// SPDX-License-Identifier: MIT
// The parts of the port listing that Linux and macOS share.
#include "rs232_ports_posix.h"
#include "rs232_diagnose.h"
#include "rs232_port.h"
#include "rs232_ports_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns true when the override of slot answers to record.
bool answers(const rs232_slot *slot, const rs232_port_record *record, dev_t rdev) {
  if (strcmp(slot->device, record->name) == 0) return true;
  if (record->stable[0] != '\0' && strcmp(slot->device, record->stable) == 0) return true;
  // Any other path to the same device: a udev alias, /dev/serial/by-path.
  return rdev != 0 && slot->rdev == rdev;
}

} // namespace

// Each slot's device points at text held by the environment or the default table, not at a copy,
// so the slots hold only while the environment stays unchanged.
void rs232_slots_read(rs232_slot *slots) {
  for (int i = 0; i < RS232_PORT_COUNT; ++i) {
    rs232_slot *slot = &slots[i];
    char variable[sizeof slot->variable];
    RS232_PortVariable(i, variable, sizeof variable);
    const char *value = getenv(variable);
    bool overridden = value != nullptr && value[0] != '\0';
    // The back end's own choice, so that the listing and the open never differ.
    slot->device = rs232_device_name(i);
    // The later passes read an empty variable as "not overridden", so this field is both the label
    // shown and the flag.
    rs232_copy_field(slot->variable, sizeof slot->variable, overridden ? variable : "");
    slot->rdev = 0;
    slot->matched = false;
    struct stat st;
    // stat follows links, so an alias yields the number of the device behind it. Anything but a
    // character device leaves 0, which answers() never matches.
    if (overridden && stat(value, &st) == 0 && S_ISCHR(st.st_mode)) slot->rdev = st.st_rdev;
  }
}

void rs232_slots_place(rs232_slot *slots, rs232_port_record *record, dev_t rdev) {
  int by_override = -1;
  int by_table = -1;
  // The loop runs to the end even after a hit, because each override that answers must be marked,
  // or it would be listed again as unmatched. With TOLLENBRIX_COM2 and TOLLENBRIX_COM5 both naming
  // this device, the index is 1 and both slots are marked.
  for (int i = 0; i < RS232_PORT_COUNT; ++i) {
    rs232_slot *slot = &slots[i];
    if (slot->variable[0] != '\0') {
      if (!answers(slot, record, rdev)) continue;
      slot->matched = true;
      if (by_override < 0) by_override = i;
    } else if (by_table < 0 && strcmp(slot->device, record->name) == 0) {
      by_table = i;
    }
  }
  // When no slot names the device, index and set_by stay as the caller set them.
  if (by_override >= 0) {
    record->index = by_override;
    rs232_copy_field(record->set_by, sizeof record->set_by, slots[by_override].variable);
  } else if (by_table >= 0) {
    record->index = by_table;
  }
}

int rs232_slots_add_unmatched(rs232_slot *slots, rs232_port_record *list, int count, int max) {
  for (int i = 0; i < RS232_PORT_COUNT; ++i) {
    const rs232_slot *slot = &slots[i];
    if (slot->variable[0] == '\0' || slot->matched) continue;
    bool named_before = false;
    // Only the text is compared, so two unmatched overrides reaching one node by different paths
    // get a record each.
    for (int j = 0; j < i && !named_before; ++j) {
      named_before = slots[j].variable[0] != '\0' && strcmp(slots[j].device, slot->device) == 0;
    }
    if (named_before) continue;
    // A pseudo-terminal, a device the system does not list, or a mistyped path.
    rs232_port_record record;
    rs232_record_clear(&record);
    rs232_copy_field(record.name, sizeof record.name, slot->device);
    record.index = i;
    rs232_copy_field(record.set_by, sizeof record.set_by, slot->variable);
    // The path goes in without the root prefix, just as rs232_slots_read passed it to stat.
    rs232_node_check(&record, slot->device);
    count = rs232_list_insert(list, count, max, &record);
  }
  return count;
}

const char *rs232_sys_root() {
  const char *root = getenv("TOLLENBRIX_SYS_ROOT");
  return root != nullptr ? root : "";
}

int rs232_rooted(char *out, size_t size, const char *path) {
  int n = snprintf(out, size, "%s%s", rs232_sys_root(), path);
  // snprintf returns the length it needed without the NUL, so n equal to size is already cut:
  // "/tmp/r" and "/dev" make 10 characters and need 11 bytes.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    if (size > 0) out[0] = '\0';
    return -1;
  }
  return 0;
}

void rs232_node_check(rs232_port_record *record, const char *path) {
  record->present = false;
  record->accessible = false;
  record->group[0] = '\0';
  record->advice[0] = '\0';
  struct stat st;
  if (stat(path, &st) != 0) return;
  record->present = true;
  // The effective user, as open() judges it; root passes whatever the mode.
  record->accessible = faccessat(AT_FDCWD, path, R_OK | W_OK, AT_EACCESS) == 0;
  rs232_group_name(st.st_gid, record->group, sizeof record->group);
  if (!record->accessible) rs232_permission_hint(path, record->advice, sizeof record->advice);
}

void rs232_group_name(gid_t gid, char *out, size_t size) {
  struct group entry;
  struct group *found = nullptr;
  char buf[4096];
  // A group without an entry also returns 0, with found left null, so both tests are needed. A
  // lookup that fails, as when the entry outgrows buf, falls back to the number.
  if (getgrgid_r(gid, &entry, buf, sizeof buf, &found) == 0 && found != nullptr) {
    // gr_name points into buf, so it must be copied out before returning.
    rs232_copy_field(out, size, entry.gr_name);
  } else {
    snprintf(out, size, "%lu", static_cast<unsigned long>(gid));
  }
}
