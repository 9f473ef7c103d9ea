// SPDX-License-Identifier: MIT
// The reader's line on a serial port.
#include "line.h"

#include "host.h"
#include "rs232.h"

// Passes each call on the reader's line straight to the serial library or the host layer, keeping
// only the port index; counts and error codes go back to the exchanges unchanged.
int serial_line::wait(unsigned char *buf, int size, int wait_ms) {
  return RS232_WaitComport(port_, buf, size, wait_ms);
}

int serial_line::send_text(const char *text) { return RS232_cputs(port_, text); }

int serial_line::send_block(const unsigned char *buf, int size) {
  return RS232_SendBuf(port_, buf, size);
}

void serial_line::flush() { RS232_flushRX(port_); }

void serial_line::pause(int ms) { host_sleep_ms(ms); }

long long serial_line::now_ms() { return host_now_ms(); }
