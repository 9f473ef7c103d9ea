// SPDX-License-Identifier: MIT
// The transfers' progress marks and figures.
#include "progress.h"

// Turns running byte totals into KiB marks, percent, rate and time left; the caller keeps the
// next-mark counter between calls.
long long dump_mark(long long total, transfer_kind kind, long long *next) {
  if (kind == TRANSFER_ROM) {
    long long units = total / 32768;
    if (units != *next) return -1;
    *next = units + 1;
    return units * 32;
  }
  long long kib = total / 1024;
  // A save's mark moves on by one only, so a read that jumps from 1 to 3 KiB leaves marks for
  // later calls.
  if (kib < *next) return -1;
  *next += 1;
  return kib;
}

long long restore_mark(long long total, long long *next) {
  long long kib = total / 1024;
  if (kib != *next) return -1;
  *next = kib + 1;
  return kib;
}

progress_figures progress_measure(long long done, long long expected, long long elapsed_ms) {
  progress_figures f = {-1, -1, -1};
  if (expected > 0) {
    // Dividing first spares a far too large done the multiplication; from 100 times expected on,
    // percent stays 9999.
    long long percent = done / expected >= 100 ? 9999 : done * 100 / expected;
    f.percent = static_cast<int>(percent > 9999 ? 9999 : percent);
  }
  // Too early for a rate that means anything.
  if (elapsed_ms < 100 || done <= 0) return f;
  f.byte_rate = done * 1000 / elapsed_ms;
  if (expected > 0 && f.byte_rate > 0) {
    long long left = expected - done;
    // Rounds up: 1500 bytes left at 1000 a second give 2.
    f.seconds_left = left > 0 ? (left + f.byte_rate - 1) / f.byte_rate : 0;
  }
  return f;
}
