// SPDX-License-Identifier: MIT
// The port in use, and what an interruption releases.
#include "session.h"

#include "host.h"
#include "rs232.h"
#include "transfer.h"

#include <csignal>

namespace {

// The port in use, or -1: read by the interruption's handler.
volatile sig_atomic_t open_port = -1;

} // namespace

void link_end_on_interrupt() { host_on_interrupt(release_on_interrupt); }

void link_stop_on_interrupt(void (*notice)(int)) {
  host_on_interrupt_twice(notice, release_on_interrupt);
}

void link_opened(int port) { open_port = port; }

std::string line_rate_note(int port, const char *name, int baud) {
  int rate = RS232_LineRate(port);
  if (rate <= 0 || rate == baud) return "";
  return "the driver of " + std::string(name) + " runs " + std::to_string(baud) + " baud as " +
         std::to_string(rate) + " baud";
}

void link_closed() {
  int port = open_port;
  if (port < 0) return;
  open_port = -1;
  RS232_CloseComport(port);
}

void release_on_interrupt() {
  abandon_transfer();
  if (open_port >= 0) RS232_CloseComport(open_port);
}
