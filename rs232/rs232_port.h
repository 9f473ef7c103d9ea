// SPDX-License-Identifier: MIT
// What the common part of the serial port layer needs from a platform
// back end. Not for use outside rs232/ (the unit tests aside).
#ifndef TOLLENBRIX_RS232_PORT_H
#define TOLLENBRIX_RS232_PORT_H

#include <cstddef>

// Mode string of the last open request that passed the index and rate checks.
extern char baudr[64];

// A write, or the wait for written bytes to leave, that makes no progress
// for this many milliseconds has failed. Without flow control a line always
// drains, so only a dead device stalls.
extern int rs232_stall_ms;

// Returns the mode string for a rate of the table, or nullptr for any other rate.
const char *rs232_mode_string(int baudrate);

// Returns the device name of a checked port index.
const char *rs232_device_name(int index);

// Returns the device name of a checked port index in the back end's own
// table, whatever overrides it.
const char *rs232_table_name(int index);

// Opens and configures device into the slot of port index (already checked)
// at baudrate (in the table, its mode string in baudr). Returns 0; on
// failure notes the reason with rs232_note_failure and returns the
// rs232_error of the step that failed, with the device closed again.
int rs232_open_device(int index, const char *device, int baudrate);

// Keeps what RS232_OpenFailure gives for the last failed open: its kind
// (rs232_open_kind), the device, the reason and the detail ("" for none).
void rs232_note_failure(int kind, const char *device, const char *reason, const char *detail);

#endif
