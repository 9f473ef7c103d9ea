#include "reader_link.h"

#include "rs232.h"
#include "tollenbrix.h"

#include <chrono>
#include <thread>

void send_command(const char *command) {
  RS232_flushRX(cport_nr);
  RS232_cputs(cport_nr, command);
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
