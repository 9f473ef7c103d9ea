// SPDX-License-Identifier: MIT
// What every platform's port listing shares: filling the fixed-size fields
// and keeping the list in name order within its bound. Not for use outside rs232/.
#ifndef TOLLENBRIX_RS232_PORTS_LIST_H
#define TOLLENBRIX_RS232_PORTS_LIST_H

#include "rs232_ports.h"

#include <cstddef>

// Copies text into a field of size bytes, cut to fit; the field always ends
// in a NUL. A null text leaves the field empty.
void rs232_copy_field(char *field, size_t size, const char *text);

// Returns a negative number, 0 or a positive number as a sorts before, with
// or after b: character by character, except that runs of digits compare by
// their value, so "COM2" comes before "COM10".
int rs232_name_order(const char *a, const char *b);

// Empties a record: no texts, index -1, kind other, not present, not accessible.
void rs232_record_clear(rs232_port_record *record);

// Inserts record into list, which holds count records in name order and has
// room for max. When the list is full, the record worth least is left out:
// one the menu cannot reach before one it can, a non-USB port before a USB
// one, and among equals the one that sorts last. Returns the new count.
int rs232_list_insert(rs232_port_record *list, int count, int max, const rs232_port_record *record);

#endif
