// What the common part of the serial port layer needs from a platform
// back end. Not for use outside rs232/ (the unit tests aside).
#ifndef TOLLENBRIX_RS232_PORT_H
#define TOLLENBRIX_RS232_PORT_H

enum { RS232_PORT_COUNT = 16, RS232_MAX_READ = 4096 };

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

// Opens and configures device into the slot of port index (already checked)
// at baudrate (in the table, its mode string in baudr). Returns 0 on
// success; on failure prints the reason, notes it with rs232_note_failure
// and returns 1, with the device closed again.
int rs232_open_device(int index, const char *device, int baudrate);

// Prints a failed open's line, unless the caller tells failures itself.
void rs232_say(const char *line);

// Keeps the words RS232_OpenFailure gives for the last failed open.
void rs232_note_failure(const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#endif
