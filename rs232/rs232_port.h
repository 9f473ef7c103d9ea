// What the common part of the serial port layer needs from a platform
// back end. Not for use outside rs232/.
#ifndef TOLLENBRIX_RS232_PORT_H
#define TOLLENBRIX_RS232_PORT_H

enum { RS232_PORT_COUNT = 16, RS232_MAX_READ = 4096 };

// Mode string of the last open request that passed the index and rate checks.
extern char baudr[64];

// Returns the mode string for a rate of the table, or nullptr for any other rate.
const char *rs232_mode_string(int baudrate);

// Opens and configures port index (already checked) at baudrate (in the
// table, its mode string in baudr). Returns 0 on success; on failure prints
// the reason and returns 1, with the device closed again.
int rs232_open_device(int index, int baudrate);

#endif
