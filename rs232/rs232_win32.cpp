// The Win32 back end: the ports are "\\.\COM1" to "\\.\COM16".
#include "rs232.h"
#include "rs232_port.h"

#include <windows.h>

#include <cstdio>

namespace {

// Each name has a fixed slot of 10 bytes, room for "\\.\COM16" and its NUL.
const char comports[RS232_PORT_COUNT][10] = {
    "\\\\.\\COM1",  "\\\\.\\COM2",  "\\\\.\\COM3",  "\\\\.\\COM4",  "\\\\.\\COM5",  "\\\\.\\COM6",
    "\\\\.\\COM7",  "\\\\.\\COM8",  "\\\\.\\COM9",  "\\\\.\\COM10", "\\\\.\\COM11", "\\\\.\\COM12",
    "\\\\.\\COM13", "\\\\.\\COM14", "\\\\.\\COM15", "\\\\.\\COM16",
};

HANDLE Cport[RS232_PORT_COUNT];

// Prints why the open failed, closes the handle and returns 1.
int fail_open(int index, const char *why) {
  puts(why);
  CloseHandle(Cport[index]);
  Cport[index] = INVALID_HANDLE_VALUE;
  return 1;
}

DWORD modem_status(int index) {
  DWORD status = 0;
  if (!GetCommModemStatus(Cport[index], &status)) return 0;
  return status;
}

} // namespace

int rs232_open_device(int index, int /*baudrate*/) {
  Cport[index] = CreateFileA(comports[index], GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (Cport[index] == INVALID_HANDLE_VALUE) {
    puts("unable to open comport");
    return 1;
  }

  // No flow control: the record starts zero-filled and the mode string names none.
  DCB port_settings;
  ZeroMemory(&port_settings, sizeof port_settings);
  port_settings.DCBlength = sizeof port_settings;
  if (!BuildCommDCBA(baudr, &port_settings)) {
    return fail_open(index, "unable to set comport dcb settings");
  }
  if (!SetCommState(Cport[index], &port_settings)) {
    return fail_open(index, "unable to set comport cfg settings");
  }

  // Reads return at once with what has arrived; writes wait as long as they need.
  COMMTIMEOUTS timeouts;
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 0;
  if (!SetCommTimeouts(Cport[index], &timeouts)) {
    return fail_open(index, "unable to set comport time-out settings");
  }
  return 0;
}

int RS232_PollComport(int comport_number, unsigned char *buf, int size) {
  if (size > RS232_MAX_READ) size = RS232_MAX_READ;
  if (size <= 0) return 0;
  DWORD n = 0;
  if (!ReadFile(Cport[comport_number], buf, static_cast<DWORD>(size), &n, nullptr)) return 0;
  return static_cast<int>(n);
}

int RS232_SendByte(int comport_number, unsigned char value) {
  DWORD n = 0;
  if (!WriteFile(Cport[comport_number], &value, 1, &n, nullptr) || n != 1) return 1;
  return 0;
}

int RS232_SendBuf(int comport_number, const unsigned char *buf, int size) {
  if (size < 0) return -1;
  DWORD n = 0;
  if (!WriteFile(Cport[comport_number], buf, static_cast<DWORD>(size), &n, nullptr)) return -1;
  return static_cast<int>(n);
}

void RS232_flushRX(int comport_number) {
  // Nothing to report: a queue that cannot be purged is read as it is.
  PurgeComm(Cport[comport_number], PURGE_RXCLEAR);
}

void RS232_CloseComport(int comport_number) {
  CloseHandle(Cport[comport_number]);
  Cport[comport_number] = INVALID_HANDLE_VALUE;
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
