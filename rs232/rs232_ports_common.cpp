// SPDX-License-Identifier: MIT
// The parts of the port listing that are the same on every platform.
#include "rs232_ports_list.h"

#include <cstring>

namespace {

// Returns true for the digits 0 to 9, whatever the locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns how much a record is worth keeping when the list is full.
int keep_rank(const rs232_port_record *record) {
  return (record->index >= 0 ? 2 : 0) + (record->kind != RS232_PORT_OTHER ? 1 : 0);
}

// Returns true when a is to be left out before b.
bool worth_less(const rs232_port_record *a, const rs232_port_record *b) {
  if (keep_rank(a) != keep_rank(b)) return keep_rank(a) < keep_rank(b);
  return rs232_name_order(a->name, b->name) > 0;
}

} // namespace

void rs232_copy_field(char *field, size_t size, const char *text) {
  if (size == 0) return;
  size_t n = text != nullptr ? strlen(text) : 0;
  if (n >= size) n = size - 1;
  if (n > 0) memcpy(field, text, n);
  field[n] = '\0';
}

int rs232_name_order(const char *a, const char *b) {
  const char *p = a;
  const char *q = b;
  while (*p != '\0' && *q != '\0') {
    if (is_digit(*p) && is_digit(*q)) {
      while (*p == '0')
        ++p;
      while (*q == '0')
        ++q;
      size_t len_p = 0;
      size_t len_q = 0;
      while (is_digit(p[len_p]))
        ++len_p;
      while (is_digit(q[len_q]))
        ++len_q;
      // Without leading zeros, the longer run is the larger number.
      if (len_p != len_q) return len_p < len_q ? -1 : 1;
      int order = strncmp(p, q, len_p);
      if (order != 0) return order;
      p += len_p;
      q += len_q;
      continue;
    }
    if (*p != *q) return static_cast<unsigned char>(*p) < static_cast<unsigned char>(*q) ? -1 : 1;
    ++p;
    ++q;
  }
  if (*p != *q) return *p == '\0' ? -1 : 1;
  // Equal by value ("ttyS01", "ttyS1"): the plain text still orders them.
  return strcmp(a, b);
}

void rs232_record_clear(rs232_port_record *record) {
  memset(record, 0, sizeof *record);
  record->index = -1;
  record->kind = RS232_PORT_OTHER;
}

int rs232_list_insert(rs232_port_record *list, int count, int max,
                      const rs232_port_record *record) {
  if (max <= 0) return 0;
  if (count >= max) {
    int victim = 0;
    for (int i = 1; i < count; ++i) {
      if (worth_less(&list[i], &list[victim])) victim = i;
    }
    if (worth_less(record, &list[victim])) return count;
    memmove(&list[victim], &list[victim + 1],
            static_cast<size_t>(count - victim - 1) * sizeof *list);
    count = max - 1;
  }
  int at = count;
  while (at > 0 && rs232_name_order(list[at - 1].name, record->name) > 0)
    --at;
  memmove(&list[at + 1], &list[at], static_cast<size_t>(count - at) * sizeof *list);
  list[at] = *record;
  return count + 1;
}
