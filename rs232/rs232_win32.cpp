// SPDX-License-Identifier: MIT
// The Win32 back end: the ports are "\\.\COM1" to "\\.\COM16".
#include "rs232.h"
#include "rs232_port.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// Each name has a fixed slot of 10 bytes, room for "\\.\COM16" and its NUL.
const char comports[RS232_PORT_COUNT][10] = {
    "\\\\.\\COM1",  "\\\\.\\COM2",  "\\\\.\\COM3",  "\\\\.\\COM4",  "\\\\.\\COM5",  "\\\\.\\COM6",
    "\\\\.\\COM7",  "\\\\.\\COM8",  "\\\\.\\COM9",  "\\\\.\\COM10", "\\\\.\\COM11", "\\\\.\\COM12",
    "\\\\.\\COM13", "\\\\.\\COM14", "\\\\.\\COM15", "\\\\.\\COM16",
};

HANDLE Cport[RS232_PORT_COUNT];

// The read time-out each open port is set to now, in milliseconds (0: reads
// return at once), so that a waiting read changes the settings only when needed.
DWORD read_wait[RS232_PORT_COUNT];

// Milliseconds a write may take for each byte at the port's rate.
DWORD byte_ms[RS232_PORT_COUNT];

// The rate each open port's driver runs its line at, as it read back after
// the open; 0 where no port is open.
int line_rate[RS232_PORT_COUNT];

// A driver queue this large holds what a 1 Mbaud line brings in half a
// second, so a pause of the program between two reads loses nothing.
const DWORD receive_queue = 65536;
const DWORD send_queue = 4096;

// Returns the system's words for an error code (without the final line break).
const char *system_reason(DWORD code) {
  static char text[256];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, sizeof text, nullptr);
  if (n == 0) {
    snprintf(text, sizeof text, "system error %lu", static_cast<unsigned long>(code));
    return text;
  }
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.'))
    text[--n] = '\0';
  return text;
}

// Returns true for "COM" (any case) and a number from 1 on: the names
// Windows gives its serial ports.
bool is_com_name(const char *name) {
  if (_strnicmp(name, "COM", 3) != 0 || name[3] < '1' || name[3] > '9') return false;
  for (const char *c = name + 4; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// Notes why opening device failed, closes the handle when it is open and
// returns the step's error code, step.
int fail_open(int index, const char *device, DWORD code, int step) {
  const char *reason = system_reason(code);
  const char *detail = "";
  int kind = RS232_OPEN_OTHER;
  // A COM port that another program holds is refused as "access denied".
  if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
    reason = "held by another program (or not yours to open)";
    kind = RS232_OPEN_HELD;
  } else if ((code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) &&
             !is_com_name(device) && strchr(device, '\\') == nullptr) {
    // Only a port's name opens as a device here: README.md is no port.
    reason = "not a serial port";
    detail = "Windows names its ports COM1, COM2, ...";
    kind = RS232_OPEN_NOT_A_PORT;
  } else if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    reason = "no such port";
    kind = RS232_OPEN_MISSING;
  }
  rs232_note_failure(kind, device, reason, detail);
  if (Cport[index] != INVALID_HANDLE_VALUE) CloseHandle(Cport[index]);
  Cport[index] = INVALID_HANDLE_VALUE;
  return step;
}

// Sets how long a read of port index waits for its first byte. Returns 0,
// or -1 when the driver refuses.
int set_read_wait(int index, DWORD wait_ms) {
  COMMTIMEOUTS timeouts;
  // With the interval at MAXDWORD, no multiplier and no constant, a read
  // returns at once with what has arrived; with both at MAXDWORD and a
  // constant, it also returns at once when something has, and otherwise as
  // soon as one byte comes or the constant has passed. Writes wait as long
  // as the bytes need at the line's rate, and the stall limit more: a device
  // that stops taking bytes fails the write instead of hanging the program.
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = wait_ms == 0 ? 0 : MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = wait_ms;
  timeouts.WriteTotalTimeoutMultiplier = byte_ms[index];
  timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(rs232_stall_ms);
  if (!SetCommTimeouts(Cport[index], &timeouts)) return -1;
  read_wait[index] = wait_ms;
  return 0;
}

DWORD modem_status(int index) {
  DWORD status = 0;
  if (!GetCommModemStatus(Cport[index], &status)) return 0;
  return status;
}

} // namespace

const char *rs232_device_name(int index) { return comports[index]; }

const char *rs232_table_name(int index) { return comports[index]; }

bool RS232_IsPortName(const char *name) {
  if (strncmp(name, "\\\\.\\", 4) == 0) return name[4] != '\0';
  return is_com_name(name);
}

int rs232_open_device(int index, const char *device, int baudrate) {
  // "COM3" is opened as "\\.\COM3", the only form that reaches COM10 and above.
  char path[MAX_PATH];
  bool plain = strncmp(device, "\\\\.\\", 4) != 0 && strncmp(device, "\\\\?\\", 4) != 0;
  snprintf(path, sizeof path, "%s%s", plain ? "\\\\.\\" : "", device);
  const char *shown = plain ? device : device + 4;

  Cport[index] =
      CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (Cport[index] == INVALID_HANDLE_VALUE) {
    return fail_open(index, shown, GetLastError(), RS232_ERR_OPEN);
  }
  // A driver that will not enlarge its queues keeps its own: not a failure.
  (void)SetupComm(Cport[index], receive_queue, send_queue);

  // No flow control: the record starts zero-filled and the mode string names none.
  DCB port_settings;
  ZeroMemory(&port_settings, sizeof port_settings);
  port_settings.DCBlength = sizeof port_settings;
  if (!BuildCommDCBA(baudr, &port_settings)) {
    return fail_open(index, shown, GetLastError(), RS232_ERR_DCB);
  }
  if (!SetCommState(Cport[index], &port_settings)) {
    return fail_open(index, shown, GetLastError(), RS232_ERR_CONFIG);
  }
  // A character is 10 bits on the line.
  byte_ms[index] = static_cast<DWORD>((10000 + baudrate - 1) / baudrate);
  if (set_read_wait(index, 0) != 0) {
    return fail_open(index, shown, GetLastError(), RS232_ERR_TIMEOUTS);
  }
  // A driver that took another rate says so when asked (Wine puts the rates
  // Linux has no constant for on the line as 38400); one that cannot say is
  // taken at its word.
  DCB now;
  ZeroMemory(&now, sizeof now);
  now.DCBlength = sizeof now;
  bool read_back = GetCommState(Cport[index], &now) && now.BaudRate != 0;
  line_rate[index] = read_back ? static_cast<int>(now.BaudRate) : baudrate;
  return 0;
}

int RS232_WaitComport(int comport_number, unsigned char *buf, int size, int wait_ms) {
  if (size > RS232_MAX_READ) size = RS232_MAX_READ;
  if (size <= 0) return 0;
  HANDLE port = Cport[comport_number];
  DWORD wait = wait_ms > 0 ? static_cast<DWORD>(wait_ms) : 0;
  if (wait == 0 && read_wait[comport_number] != 0) {
    // A port set to wait need not be set back for a read that must not:
    // with nothing queued there is nothing to read, and with something
    // queued the read returns at once.
    DWORD errors = 0;
    COMSTAT status;
    if (!ClearCommError(port, &errors, &status)) return RS232_ERR_READ;
    if (status.cbInQue == 0) return 0;
  } else if (wait != read_wait[comport_number] && set_read_wait(comport_number, wait) != 0) {
    return RS232_ERR_READ;
  }
  DWORD n = 0;
  if (!ReadFile(port, buf, static_cast<DWORD>(size), &n, nullptr)) return RS232_ERR_READ;
  if (n == 0) {
    // A read that times out does not say whether the device is still there:
    // asking for its state does (it fails once the device is gone).
    DWORD errors = 0;
    COMSTAT status;
    if (!ClearCommError(port, &errors, &status)) return RS232_ERR_READ;
  }
  return static_cast<int>(n);
}

int RS232_SendByte(int comport_number, unsigned char value) {
  DWORD n = 0;
  if (!WriteFile(Cport[comport_number], &value, 1, &n, nullptr) || n != 1) return RS232_ERR_WRITE;
  return 0;
}

int RS232_SendBuf(int comport_number, const unsigned char *buf, int size) {
  if (size < 0) return RS232_ERR_WRITE;
  DWORD n = 0;
  // A write that timed out reports fewer bytes: the caller sees it was cut.
  if (!WriteFile(Cport[comport_number], buf, static_cast<DWORD>(size), &n, nullptr)) {
    return RS232_ERR_WRITE;
  }
  return static_cast<int>(n);
}

void RS232_flushRX(int comport_number) {
  // Nothing to report: a queue that cannot be purged is read as it is.
  PurgeComm(Cport[comport_number], PURGE_RXCLEAR);
}

int RS232_LineRate(int comport_number) {
  if (static_cast<unsigned>(comport_number) >= RS232_PORT_COUNT) return 0;
  return line_rate[comport_number];
}

void RS232_CloseComport(int comport_number) {
  CloseHandle(Cport[comport_number]);
  Cport[comport_number] = INVALID_HANDLE_VALUE;
  line_rate[comport_number] = 0;
}

int RS232_IsCTSEnabled(int comport_number) {
  return (modem_status(comport_number) & MS_CTS_ON) ? 1 : 0;
}

int RS232_IsDSREnabled(int comport_number) {
  return (modem_status(comport_number) & MS_DSR_ON) ? 1 : 0;
}

// A port without modem lines refuses these; there is nothing to undo.
void RS232_enableDTR(int comport_number) { EscapeCommFunction(Cport[comport_number], SETDTR); }
void RS232_disableDTR(int comport_number) { EscapeCommFunction(Cport[comport_number], CLRDTR); }
void RS232_enableRTS(int comport_number) { EscapeCommFunction(Cport[comport_number], SETRTS); }
void RS232_disableRTS(int comport_number) { EscapeCommFunction(Cport[comport_number], CLRRTS); }
