#include "reader_link.h"

#include "host.h"
#include "rs232.h"
#include "settings.h"
#include "transfer.h"

#include <chrono>
#include <thread>

int send_command(const char *command) {
  // Only what has arrived by now is dropped: a reply still on its way lands
  // after the flush, which is why the header reply is gathered whole.
  RS232_flushRX(cport_nr);
  return RS232_cputs(cport_nr, command);
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

volatile bool port_open = false;

namespace {

enum { START_PAUSE_MS = 2000 };

} // namespace

void link_opened() {
  port_open = true;
  host_on_interrupt(release_on_interrupt);
  pause_ms(START_PAUSE_MS);
}

void link_closed() {
  if (!port_open) return;
  port_open = false;
  RS232_CloseComport(cport_nr);
}

void release_on_interrupt() {
  abandon_transfer();
  if (port_open) RS232_CloseComport(cport_nr);
}
