// The tables and the checks that are the same on every platform.
#include "rs232.h"
#include "rs232_port.h"

#include <cstdio>
#include <cstring>

char baudr[64];

namespace {

struct rate_mode {
  int rate;
  const char *mode;
};

#define RS232_MODE(rate)                                                                           \
  { rate, "baud=" #rate " data=8 parity=N stop=1 dtr=on rts=on" }

const rate_mode rate_table[] = {
    RS232_MODE(110),    RS232_MODE(300),    RS232_MODE(600),    RS232_MODE(1200),
    RS232_MODE(2400),   RS232_MODE(4800),   RS232_MODE(9600),   RS232_MODE(19200),
    RS232_MODE(38400),  RS232_MODE(57600),  RS232_MODE(115200), RS232_MODE(128000),
    RS232_MODE(230400), RS232_MODE(256000), RS232_MODE(300000), RS232_MODE(350000),
    RS232_MODE(400000), RS232_MODE(460800), RS232_MODE(500000), RS232_MODE(1000000),
};

#undef RS232_MODE

} // namespace

const char *rs232_mode_string(int baudrate) {
  for (const rate_mode &entry : rate_table) {
    if (entry.rate == baudrate) return entry.mode;
  }
  return nullptr;
}

int RS232_OpenComport(int comport_number, int baudrate) {
  // Compared as unsigned, so a negative index is refused too.
  if (static_cast<unsigned>(comport_number) >= RS232_PORT_COUNT) {
    puts("illegal comport number");
    return 1;
  }
  const char *mode = rs232_mode_string(baudrate);
  if (mode == nullptr) {
    puts("invalid baudrate");
    return 1;
  }
  snprintf(baudr, sizeof baudr, "%s", mode);
  return rs232_open_device(comport_number, baudrate);
}

void RS232_cputs(int comport_number, const char *text) {
  for (; *text != '\0'; ++text) {
    RS232_SendByte(comport_number, static_cast<unsigned char>(*text));
  }
}
