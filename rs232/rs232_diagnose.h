// SPDX-License-Identifier: MIT
// What the serial port layer can find out about a port that would not open.
// Not for use outside rs232/.
#ifndef TOLLENBRIX_RS232_DIAGNOSE_H
#define TOLLENBRIX_RS232_DIAGNOSE_H

#include <cstddef>

// Finds the other processes that hold device open: those with a descriptor on
// the same device (the same device number; for a plain file the same file),
// the calling process left out, processes it may not inspect skipped. Writes
// them into out by their command lines, "minicom -D /dev/ttyUSB0 (pid 1234),
// screen /dev/ttyUSB0 (pid 99)", as many whole
// entries as fit in size bytes (out always ends in a NUL when size > 0).
// Returns how many it found, also those that did not fit; 0 when device
// cannot be looked up. Linux only: elsewhere returns 0 with out empty.
int rs232_port_holders(const char *device, char *out, size_t size);

// Returns true when the brltty braille driver is installed (its program in
// /usr/bin, /usr/sbin, /bin or /sbin, or a udev rule of its in
// /usr/lib/udev/rules.d or /lib/udev/rules.d, under TOLLENBRIX_SYS_ROOT),
// else 0. Its udev rules claim the CH340's USB id and take the adapter
// away from ch341. Linux only: elsewhere returns 0.
bool rs232_brltty_present();

// Writes into out what a user whom device refuses may do about it, from the
// device's owner, group and mode. Linux: join its group where that group
// may read and write it and is not root's; else who may open it, and that a
// udev rule can give it to the serial ports' group (dialout, uucp).
// Elsewhere, or when device cannot be looked up, out is empty.
void rs232_permission_hint(const char *device, char *out, size_t size);

#endif
