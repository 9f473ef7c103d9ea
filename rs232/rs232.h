// SPDX-License-Identifier: MIT
// The serial port layer: sixteen ports addressed by a zero-based index,
// opened raw at 8-N-1 with DTR and RTS on, read without blocking.
// Only this layer knows which platform it runs on.
//
// Errors: an operation that can fail returns 0 or more (a count, or 0) when
// it succeeded and a negative rs232_error when it failed; RS232_ErrorText
// gives the layer's own line for a code, and RS232_OpenFailure what the
// last failed open found, as values for a caller's words. The layer never prints: its callers say
// what went wrong. The modem-line questions answer 1 or 0 and cannot fail.
#ifndef TOLLENBRIX_RS232_H
#define TOLLENBRIX_RS232_H

#include <cstddef>

enum {
  RS232_PORT_COUNT = 16, // the ports an index reaches: 0 to 15, shown as 1 to 16
  RS232_MAX_READ = 4096, // the most one read delivers
};

enum rs232_error {
  RS232_ERR_READ = -1,        // a read failed: the device is gone, hung up or in error
  RS232_ERR_WRITE = -2,       // a write failed, or the line took nothing for the stall limit
  RS232_ERR_PORT_NUMBER = -3, // an index outside 0 to 15
  RS232_ERR_BAUDRATE = -4,    // a rate that is not in the table
  RS232_ERR_OPEN = -5,        // the device could not be opened
  RS232_ERR_DCB = -6,         // the line's settings could not be made
  RS232_ERR_CONFIG = -7,      // the line's settings could not be applied
  RS232_ERR_TIMEOUTS = -8,    // the read and write time-outs could not be set
};

// Returns the layer's line for an error code: "illegal comport number",
// "invalid baudrate", "unable to open comport", ...; "" for 0 or more.
const char *RS232_ErrorText(int code);

// Validates the index (0 to 15) and the baud rate (one of the table's),
// opens and configures the port. Returns 0, or a negative code with the
// device closed again.
int RS232_OpenComport(int comport_number, int baudrate);

// As RS232_OpenComport, but opens the device called name into the slot of
// comport_number: on Windows "COM3" or "\\.\COM3" (any COM number), on
// Linux and macOS a device path.
int RS232_OpenComportName(int comport_number, const char *name, int baudrate);

// One read of what has already arrived, at most size bytes and never more
// than 4096. Returns the count, 0 when nothing waits, RS232_ERR_READ when
// the read failed.
int RS232_PollComport(int comport_number, unsigned char *buf, int size);

// As RS232_PollComport, but when nothing has arrived yet it waits up to
// wait_ms for the first byte and returns as soon as one comes. Returns the
// count, 0 when the time passed without a byte, RS232_ERR_READ when the
// read failed.
int RS232_WaitComport(int comport_number, unsigned char *buf, int size, int wait_ms);

// Writes one byte. Returns 0, or RS232_ERR_WRITE.
int RS232_SendByte(int comport_number, unsigned char byte);

// Writes size bytes, returning once they have been handed to the line.
// Returns the count written (fewer when a Windows write timed out), or
// RS232_ERR_WRITE.
int RS232_SendBuf(int comport_number, const unsigned char *buf, int size);

// Sends the characters of a NUL-terminated text one byte at a time. Returns
// 0 when all went out; RS232_ERR_WRITE when a byte did not, and then sends
// no more.
int RS232_cputs(int comport_number, const char *text);

// Returns the rate the driver of the open port runs its line at, read back
// once the port was set up: the rate asked for, or the driver's own where it
// took another (the nearest it has, or the rate the line had before); the
// rate asked for where the platform cannot read it back. Returns 0 for an
// index outside 0 to 15 or a port that is not open.
int RS232_LineRate(int comport_number);

// Discards whatever waits in the port's receive queue.
void RS232_flushRX(int comport_number);

// Releases the port. Safe to call from a signal handler.
void RS232_CloseComport(int comport_number);

// The kinds of a failed open. A caller words each: what to try for a port
// that is not there is the caller's (its own list of the ports).
enum rs232_open_kind {
  RS232_OPEN_NOT_FAILED = 0,
  RS232_OPEN_MISSING,    // nothing by that name, or it went away
  RS232_OPEN_DENIED,     // the user may not open it
  RS232_OPEN_HELD,       // another program holds it
  RS232_OPEN_NOT_A_PORT, // a file or a device that is no serial port
  RS232_OPEN_OTHER,      // the index, the rate, the line's settings refused
};

// Why an open failed, in the layer's words for what it found.
struct rs232_open_failure {
  int kind;           // an rs232_open_kind
  const char *device; // the device as a person knows it ("COM3", "/dev/ttyUSB2", "port 17")
  const char *reason; // "no such device", "permission denied", ...
  const char *detail; // what the layer found out beside it (who holds it, the group to join), or ""
};

// Returns why the last failed open failed: kind RS232_OPEN_NOT_FAILED and
// empty texts when none has.
rs232_open_failure RS232_OpenFailure();

// Returns true when a port can be set to baudrate (a rate of the table).
bool RS232_IsBaudrate(int baudrate);

// Writes the table's rates into out as "110, 300, ..., 1000000", cut to
// fit size bytes.
void RS232_BaudrateList(char *out, size_t size);

// Returns the name of the device behind port index, as a person knows it:
// "COM3" on Windows, a device path on Linux and macOS; "" for an index
// outside 0 to 15.
const char *RS232_DeviceName(int comport_number);

// Returns the name of the device behind port index when nothing overrides
// it: "COM3" on Windows, the table's /dev/ttyUSB2 on Linux and macOS; ""
// for an index outside 0 to 15.
const char *RS232_DefaultDeviceName(int comport_number);

// Writes into out the environment variable that names the device of port
// index on Linux and macOS: "TOLLENBRIX_COM1" for index 0.
void RS232_PortVariable(int comport_number, char *out, size_t size);

// Returns true when name has the form of a port the platform opens by its
// name (RS232_OpenComportName): COMn or \\.\NAME on Windows, a path on
// Linux and macOS. Whether such a port is there is not asked.
bool RS232_IsPortName(const char *name);

// Return 1 when the modem line is on, 0 when it is off or cannot be read.
int RS232_IsCTSEnabled(int comport_number);
int RS232_IsDSREnabled(int comport_number);

// Raise or drop a modem control line; a port without modem lines ignores them.
void RS232_enableDTR(int comport_number);
void RS232_disableDTR(int comport_number);
void RS232_enableRTS(int comport_number);
void RS232_disableRTS(int comport_number);

#endif
