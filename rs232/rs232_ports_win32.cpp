// SPDX-License-Identifier: MIT
// Windows: the ports of the "Ports (COM & LPT)" device class through
// SetupAPI, with what their drivers say about them; then every COM port in
// HARDWARE\DEVICEMAP\SERIALCOMM that SetupAPI did not give (Wine lists its
// ports only there, and some virtual port drivers do too).
//
// Windows gives its COM ports to every user, so each is accessible; whether
// another program holds one shows only when it is opened, and opening a
// port raises DTR, which resets an Arduino, so the listing does not try.
#include "rs232.h"
#include "rs232_diagnose.h"
#include "rs232_ports.h"
#include "rs232_ports_list.h"

#include <windows.h>

#include <initguid.h>

#include <devguid.h>
#include <setupapi.h>

#include <cstdio>
#include <cstring>

namespace {

enum { MAX_COM_NUMBER = 4096 };

// Returns n for a port name "COMn" (1 to MAX_COM_NUMBER), else 0.
int com_number(const char *name) {
  if (strncmp(name, "COM", 3) != 0 || name[3] < '1' || name[3] > '9') return 0;
  int n = 0;
  for (const char *c = name + 3; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || n > MAX_COM_NUMBER) return 0;
    n = n * 10 + (*c - '0');
  }
  return n <= MAX_COM_NUMBER ? n : 0;
}

// Reads a text property of a device into buf, a multi-string ending in two
// NULs. Returns 0, or -1 when the device has no such text (buf then empty).
int device_text(HDEVINFO set, SP_DEVINFO_DATA *device, DWORD property, char *buf, DWORD size) {
  // Zero-filled, so a value stored without its NULs still ends in two.
  memset(buf, 0, size);
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyA(set, device, property, &type,
                                         reinterpret_cast<BYTE *>(buf), size - 2, nullptr)) {
    buf[0] = '\0';
    return -1;
  }
  if (type != REG_SZ && type != REG_MULTI_SZ) {
    memset(buf, 0, size);
    return -1;
  }
  return 0;
}

// Returns the first string of the multi-string texts holding needle, else nullptr.
const char *find_in(const char *texts, const char *needle) {
  for (const char *text = texts; *text != '\0'; text += strlen(text) + 1) {
    if (strstr(text, needle) != nullptr) return text;
  }
  return nullptr;
}

// Copies the four hex digits after tag ("VID_") in text into out, in lower
// case. Returns 0, or -1 when text has no such tag.
int hex_after(const char *text, const char *tag, char out[5]) {
  const char *at = strstr(text, tag);
  if (at == nullptr) return -1;
  at += strlen(tag);
  for (int i = 0; i < 4; ++i) {
    char c = at[i];
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return -1;
    out[i] = c;
  }
  out[4] = '\0';
  return 0;
}

// Writes the port name ("COM3") of a device into out. Returns 0, or -1 when
// it has none (a printer port, a modem without one).
int port_name(HDEVINFO set, SP_DEVINFO_DATA *device, char *out, DWORD size) {
  HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return -1;
  memset(out, 0, size);
  DWORD type = 0;
  DWORD length = size - 1;
  LONG result =
      RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE *>(out), &length);
  RegCloseKey(key);
  return (result == ERROR_SUCCESS && type == REG_SZ) ? 0 : -1;
}

// Fills record from what SetupAPI knows of a device with the port name port.
void describe(HDEVINFO set, SP_DEVINFO_DATA *device, const char *port, rs232_port_record *record) {
  char text[1024];
  rs232_record_clear(record);
  rs232_copy_field(record->name, sizeof record->name, port);
  if (device_text(set, device, SPDRP_FRIENDLYNAME, text, sizeof text) == 0) {
    rs232_copy_field(record->description, sizeof record->description, text);
  }
  if (device_text(set, device, SPDRP_DEVICEDESC, text, sizeof text) == 0) {
    rs232_copy_field(record->product, sizeof record->product, text);
  }
  if (device_text(set, device, SPDRP_MFG, text, sizeof text) == 0) {
    rs232_copy_field(record->maker, sizeof record->maker, text);
  }
  if (device_text(set, device, SPDRP_SERVICE, text, sizeof text) == 0) {
    rs232_copy_field(record->driver, sizeof record->driver, text);
  }
  bool usb = false;
  if (device_text(set, device, SPDRP_HARDWAREID, text, sizeof text) == 0) {
    // "USB\VID_1A86&PID_7523&REV_0263"; FTDI's own bus: "FTDIBUS\VID_0403+PID_6001+...".
    char vendor[5];
    char product[5];
    const char *id = find_in(text, "VID_");
    if (id != nullptr && hex_after(id, "VID_", vendor) == 0 &&
        hex_after(id, "PID_", product) == 0) {
      snprintf(record->usb_id, sizeof record->usb_id, "%s:%s", vendor, product);
      usb = true;
    }
    usb = usb || strncmp(text, "USB\\", 4) == 0;
  }
  bool cdc = _stricmp(record->driver, "usbser") == 0;
  if (!cdc && device_text(set, device, SPDRP_COMPATIBLEIDS, text, sizeof text) == 0) {
    cdc = find_in(text, "Class_02") != nullptr;
  }
  if (cdc) {
    record->kind = RS232_PORT_USB_CDC;
  } else if (usb) {
    record->kind = RS232_PORT_USB_SERIAL;
  }
}

// Finishes a record for the port numbered n: its index, and its access.
void place(rs232_port_record *record, int n) {
  record->index = n <= RS232_PORT_COUNT ? n - 1 : -1;
  record->present = true;
  record->accessible = true;
}

// Adds the COM ports of the Ports device class to list, marking their
// numbers in seen. Returns the new count.
int list_class(rs232_port_record *list, int count, int max, char *seen) {
  HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return count;
  SP_DEVINFO_DATA device;
  char port[64];
  rs232_port_record record;
  for (DWORD i = 0;; ++i) {
    device.cbSize = sizeof device;
    if (!SetupDiEnumDeviceInfo(set, i, &device)) break;
    if (port_name(set, &device, port, sizeof port) != 0) continue;
    int n = com_number(port);
    if (n == 0 || seen[n]) continue;
    seen[n] = 1;
    describe(set, &device, port, &record);
    place(&record, n);
    count = rs232_list_insert(list, count, max, &record);
  }
  SetupDiDestroyDeviceInfoList(set);
  return count;
}

// Adds the COM ports of SERIALCOMM that are not marked in seen to list.
// Returns the new count.
int list_serialcomm(rs232_port_record *list, int count, int max, char *seen) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return count;
  }
  char device[256];
  char port[64];
  rs232_port_record record;
  for (DWORD i = 0;; ++i) {
    DWORD device_length = sizeof device;
    DWORD port_length = sizeof port - 1;
    DWORD type = 0;
    memset(port, 0, sizeof port);
    LONG result = RegEnumValueA(key, i, device, &device_length, nullptr, &type,
                                reinterpret_cast<BYTE *>(port), &port_length);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    int n = com_number(port);
    if (n == 0 || seen[n]) continue;
    seen[n] = 1;
    rs232_record_clear(&record);
    rs232_copy_field(record.name, sizeof record.name, port);
    // The kernel's device name, "\Device\Serial0", is all that is known.
    rs232_copy_field(record.description, sizeof record.description, device);
    place(&record, n);
    count = rs232_list_insert(list, count, max, &record);
  }
  RegCloseKey(key);
  return count;
}

} // namespace

int RS232_ListPorts(rs232_port_record *list, int max) {
  if (list == nullptr || max <= 0) return 0;
  char seen[MAX_COM_NUMBER + 1];
  memset(seen, 0, sizeof seen);
  int count = list_class(list, 0, max, seen);
  return list_serialcomm(list, count, max, seen);
}

int rs232_port_holders(const char * /*device*/, char *out, size_t size) {
  if (size > 0) out[0] = '\0';
  return 0;
}

bool rs232_brltty_present() { return false; }
