// The serial port layer: sixteen ports addressed by a zero-based index,
// opened raw at 8-N-1 with DTR and RTS on, read without blocking.
// Only this layer knows which platform it runs on.
#ifndef TOLLENBRIX_RS232_H
#define TOLLENBRIX_RS232_H

// Validates the index (0 to 15) and the baud rate (one of the table's),
// opens and configures the port. Returns 0 on success; on failure prints
// one line saying why and returns 1, with the device closed again.
int RS232_OpenComport(int comport_number, int baudrate);

// As RS232_OpenComport, but opens the device called name into the slot of
// comport_number: on Windows "COM3" or "\\.\COM3" (any COM number), on
// Linux and macOS a device path.
int RS232_OpenComportName(int comport_number, const char *name, int baudrate);

// One read of what has already arrived, at most size bytes and never more
// than 4096. Returns the count, 0 when nothing waits, -1 when the read
// failed (the device is gone, hung up or in error).
int RS232_PollComport(int comport_number, unsigned char *buf, int size);

// As RS232_PollComport, but when nothing has arrived yet it waits up to
// wait_ms for the first byte and returns as soon as one comes. Returns the
// count, 0 when the time passed without a byte, -1 when the read failed.
int RS232_WaitComport(int comport_number, unsigned char *buf, int size, int wait_ms);

// Writes one byte. Returns 0 when it was written, 1 when the write failed.
int RS232_SendByte(int comport_number, unsigned char byte);

// Writes size bytes, returning once they have been handed to the line.
// Returns the count written, or -1 when the write failed.
int RS232_SendBuf(int comport_number, const unsigned char *buf, int size);

// Sends the characters of a NUL-terminated text one byte at a time. Returns
// 0 when all went out; 1 when a byte did not, and then sends no more.
int RS232_cputs(int comport_number, const char *text);

// Discards whatever waits in the port's receive queue.
void RS232_flushRX(int comport_number);

// Releases the port. Safe to call from a signal handler.
void RS232_CloseComport(int comport_number);

// Why the last failed open failed, for a person: the device, the system's
// reason and what to try where that is known. "" when no open has failed.
const char *RS232_OpenFailure();

// Returns 1 when a port can be set to baudrate (a rate of the table), else 0.
int RS232_IsBaudrate(int baudrate);

// Whether a failed open prints its line on standard output (on, the
// default) or leaves the telling to the caller (off).
void RS232_ReportFailures(int on);

// Returns the name of the device behind port index, as a person knows it:
// "COM3" on Windows, a device path on Linux and macOS.
const char *RS232_DeviceName(int comport_number);

// Return 1 when the modem line is on, 0 when it is off or cannot be read.
int RS232_IsCTSEnabled(int comport_number);
int RS232_IsDSREnabled(int comport_number);

// Raise or drop a modem control line; a port without modem lines ignores them.
void RS232_enableDTR(int comport_number);
void RS232_disableDTR(int comport_number);
void RS232_enableRTS(int comport_number);
void RS232_disableRTS(int comport_number);

#endif
