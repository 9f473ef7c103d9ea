#include "progress.h"

#include "host.h"

#include <cstdio>

int progress_style = PROGRESS_MARKS;
long long progress_expected = 0;

namespace {

// The line is redrawn at most this often, and once more at the end.
const long long line_every_ms = 200;

int unit_now = UNIT_ROM;
long long next_mark = 1;
long long started_ms = 0;
long long drawn_ms = 0;
long long stepped_ms = 0; // when the total last grew
long long total_now = 0;

// Draws the line for the time until now; at the end, until the last bytes,
// so that the silence which ends a dump does not lower the rate shown.
void draw_line(bool at_end) {
  long long elapsed = (at_end && stepped_ms > 0 ? stepped_ms : host_now_ms()) - started_ms;
  progress_figures f = progress_measure(total_now, progress_expected, elapsed);
  char text[160];
  int n = snprintf(text, sizeof text, "%lld", total_now);
  if (progress_expected > 0) {
    n += snprintf(text + n, sizeof text - n, " / %lld bytes  %d%%", progress_expected, f.percent);
  } else {
    n += snprintf(text + n, sizeof text - n, " bytes");
  }
  if (f.byte_rate >= 0) {
    n += snprintf(text + n, sizeof text - n, "  %.1f KiB/s",
                  static_cast<double>(f.byte_rate) / 1024);
  }
  if (f.seconds_left >= 0) {
    snprintf(text + n, sizeof text - n, "  %lld:%02lld left", f.seconds_left / 60,
             f.seconds_left % 60);
  }
  // Padded, so that a shorter line covers a longer one drawn before it.
  fprintf(stderr, "\r%-60s", text);
  fflush(stderr);
  drawn_ms = host_now_ms();
}

} // namespace

void progress_begin(int unit) {
  unit_now = unit;
  next_mark = 1;
  total_now = 0;
  started_ms = host_now_ms();
  drawn_ms = 0;
  stepped_ms = 0;
  if (progress_style == PROGRESS_LINE) draw_line(false);
}

void progress_step(long long total) {
  total_now = total;
  if (progress_style == PROGRESS_MARKS) {
    printf("#");
    long long mark = unit_now == UNIT_RESTORE ? restore_mark(total, &next_mark)
                                              : dump_mark(total, unit_now, &next_mark);
    if (mark >= 0) printf("%lldK", mark);
    fflush(stdout);
  } else if (progress_style == PROGRESS_LINE) {
    stepped_ms = host_now_ms();
    if (stepped_ms - drawn_ms >= line_every_ms) draw_line(false);
  }
}

void progress_end() {
  if (progress_style != PROGRESS_LINE) return;
  draw_line(true);
  fputc('\n', stderr);
}

long long dump_mark(long long total, int unit, long long *next) {
  if (unit == UNIT_ROM) {
    long long units = total / 32768;
    if (units != *next) return -1;
    *next = units + 1;
    return units * 32;
  }
  long long kib = total / 1024;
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
    long long percent = done / expected >= 100 ? 9999 : done * 100 / expected;
    f.percent = static_cast<int>(percent > 9999 ? 9999 : percent);
  }
  // Too early for a rate that means anything.
  if (elapsed_ms < 100 || done <= 0) return f;
  f.byte_rate = done * 1000 / elapsed_ms;
  if (expected > 0 && f.byte_rate > 0) {
    long long left = expected - done;
    f.seconds_left = left > 0 ? (left + f.byte_rate - 1) / f.byte_rate : 0;
  }
  return f;
}
