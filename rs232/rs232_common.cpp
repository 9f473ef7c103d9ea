// SPDX-License-Identifier: MIT
// The tables and the checks that are the same on every platform.
#include "rs232.h"
#include "rs232_port.h"

#include <cstdio>
#include <cstring>

char baudr[64];
int rs232_stall_ms = 10000;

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

// The last failed open's values.
int failure_kind = RS232_OPEN_NOT_FAILED;
char failure_device[1024];
char failure_reason[256];
char failure_detail[2048];

// Checks the slot index and the rate; returns 0 when both pass, with the
// rate's mode string in baudr, else notes why and returns the error.
int check_request(int comport_number, const char *device, int baudrate) {
  // Compared as unsigned, so a negative index is refused too.
  if (static_cast<unsigned>(comport_number) >= RS232_PORT_COUNT) {
    char port[32], reason[64];
    snprintf(port, sizeof port, "port %d", comport_number + 1);
    snprintf(reason, sizeof reason, "only ports 1 to %d can be used", RS232_PORT_COUNT);
    rs232_note_failure(RS232_OPEN_OTHER, port, reason, "");
    return RS232_ERR_PORT_NUMBER;
  }
  const char *mode = rs232_mode_string(baudrate);
  if (mode == nullptr) {
    char reason[96];
    snprintf(reason, sizeof reason, "%d baud is not one of the rates a port can be set to",
             baudrate);
    rs232_note_failure(RS232_OPEN_OTHER, device, reason, "");
    return RS232_ERR_BAUDRATE;
  }
  snprintf(baudr, sizeof baudr, "%s", mode);
  return 0;
}

} // namespace

const char *rs232_mode_string(int baudrate) {
  for (const rate_mode &entry : rate_table) {
    if (entry.rate == baudrate) return entry.mode;
  }
  return nullptr;
}

void rs232_note_failure(int kind, const char *device, const char *reason, const char *detail) {
  failure_kind = kind;
  snprintf(failure_device, sizeof failure_device, "%s", device);
  snprintf(failure_reason, sizeof failure_reason, "%s", reason);
  snprintf(failure_detail, sizeof failure_detail, "%s", detail);
}

rs232_open_failure RS232_OpenFailure() {
  return rs232_open_failure{failure_kind, failure_device, failure_reason, failure_detail};
}

const char *RS232_ErrorText(int code) {
  switch (code) {
  case RS232_ERR_READ:
    return "unable to read from comport";
  case RS232_ERR_WRITE:
    return "unable to write to comport";
  case RS232_ERR_PORT_NUMBER:
    return "illegal comport number";
  case RS232_ERR_BAUDRATE:
    return "invalid baudrate";
  case RS232_ERR_OPEN:
    return "unable to open comport";
  case RS232_ERR_DCB:
    return "unable to set comport dcb settings";
  case RS232_ERR_CONFIG:
    return "unable to set comport cfg settings";
  case RS232_ERR_TIMEOUTS:
    return "unable to set comport time-out settings";
  default:
    return "";
  }
}

bool RS232_IsBaudrate(int baudrate) { return rs232_mode_string(baudrate) != nullptr; }

void RS232_BaudrateList(char *out, size_t size) {
  if (size == 0) return;
  out[0] = '\0';
  size_t used = 0;
  for (const rate_mode &entry : rate_table) {
    // Whole rates only: one that does not fit is left out with all after it.
    char rate[16];
    int n = snprintf(rate, sizeof rate, "%s%d", used > 0 ? ", " : "", entry.rate);
    if (n < 0 || static_cast<size_t>(n) >= size - used) return;
    memcpy(out + used, rate, static_cast<size_t>(n) + 1);
    used += static_cast<size_t>(n);
  }
}

void RS232_PortVariable(int index, char *out, size_t size) {
  snprintf(out, size, "TOLLENBRIX_COM%d", index + 1);
}

namespace {

// Returns a device's name as a person knows it: "COM3" for "\\.\COM3".
const char *as_known(const char *name) {
  return strncmp(name, "\\\\.\\", 4) == 0 ? name + 4 : name;
}

} // namespace

const char *RS232_DeviceName(int comport_number) {
  if (static_cast<unsigned>(comport_number) >= RS232_PORT_COUNT) return "";
  return as_known(rs232_device_name(comport_number));
}

const char *RS232_DefaultDeviceName(int comport_number) {
  if (static_cast<unsigned>(comport_number) >= RS232_PORT_COUNT) return "";
  return as_known(rs232_table_name(comport_number));
}

int RS232_OpenComport(int comport_number, int baudrate) {
  int checked = check_request(comport_number, RS232_DeviceName(comport_number), baudrate);
  if (checked != 0) return checked;
  return rs232_open_device(comport_number, rs232_device_name(comport_number), baudrate);
}

int RS232_OpenComportName(int comport_number, const char *name, int baudrate) {
  int checked = check_request(comport_number, name, baudrate);
  if (checked != 0) return checked;
  return rs232_open_device(comport_number, name, baudrate);
}

int RS232_PollComport(int comport_number, unsigned char *buf, int size) {
  return RS232_WaitComport(comport_number, buf, size, 0);
}

int RS232_cputs(int comport_number, const char *text) {
  for (; *text != '\0'; ++text) {
    // One byte that did not go out means the line is gone: the rest would
    // only wait out the stall limit once per byte.
    if (RS232_SendByte(comport_number, static_cast<unsigned char>(*text)) != 0) {
      return RS232_ERR_WRITE;
    }
  }
  return 0;
}
