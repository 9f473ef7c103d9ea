// SPDX-License-Identifier: MIT
// Which serial ports exist, for "tollenbrix ports": one listing of fixed-size
// records, each saying what the system knows about a port and which menu
// index (config.ini) reaches it.
#ifndef TOLLENBRIX_RS232_PORTS_H
#define TOLLENBRIX_RS232_PORTS_H

enum { RS232_LIST_MAX = 64 };

enum rs232_port_kind { RS232_PORT_OTHER, RS232_PORT_USB_SERIAL, RS232_PORT_USB_CDC };

struct rs232_port_record {
  char name[256];        // what --port takes: "COM3" on Windows, "/dev/ttyUSB0" elsewhere
  int index;             // the menu's port index (0..15) for config.ini where the port is one of
                         // the sixteen the menu can reach, else -1
  char set_by[32];       // "TOLLENBRIX_COM3" when an environment override names it, else ""
  char stable[256];      // Linux: the /dev/serial/by-id link pointing to it, else ""
  char usb_id[16];       // "1a86:7523" (vendor:product, hex) where known, else ""
  char maker[64];        // the maker the system knows, else ""
  char product[128];     // the product the system knows, else ""
  char driver[64];       // the driver serving it ("ch341-uart", "cdc_acm", "usbser"), else ""
  char description[128]; // Windows: the friendly name "USB-SERIAL CH340 (COM3)", else ""
  char group[32];        // Linux, macOS: the group owning the device node ("dialout"), else ""
  char advice[256];      // Linux, when this user may not open it: who may, and what to do;
                         // else ""
  int kind;              // rs232_port_kind: looks like a USB serial adapter / a USB CDC board
  bool present;          // its device node is there; not for an override naming nothing,
                         // or a device the system knows whose node is missing
  bool accessible;       // this user may open it for reading and writing
};

// Fills list with the serial ports that exist now, and with the devices the
// environment overrides name, at most max of them, sorted by name with digit
// runs compared by value (ttyUSB2 before ttyUSB10, COM2 before COM10). When
// more exist than fit, those the menu reaches are kept first, then the USB
// ones. Never opens a port (opening one resets an Arduino). Returns how many
// records it filled; 0 when none exist, list is null or max is not positive.
int RS232_ListPorts(rs232_port_record *list, int max);

#endif
