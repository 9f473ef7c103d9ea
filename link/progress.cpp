// The transfers' progress: the menu's marks, or the command line's line.
#include "progress.h"

#include "host.h"

#include <cstdio>

namespace {

// The line is redrawn at most this often, and once more at the end.
const long long line_every_ms = 200;

// Each drawing is this wide, so that it covers a longer one before it and
// stays on one line of an 80-column terminal.
const int line_width = 76;

// Returns true when a dump's expected bytes are all there: what is left is
// the silence that ends it.
bool all_came(const progress &shown) {
  return shown.kind != TRANSFER_RESTORE && shown.expected > 0 && shown.total >= shown.expected;
}

// Draws the line for the time until now; at the end, until the last bytes,
// so that the silence which ends a dump does not lower the rate shown.
void draw_line(progress &shown, bool at_end) {
  long long until = at_end && shown.stepped_ms > 0 ? shown.stepped_ms : host_now_ms();
  progress_figures f = progress_measure(shown.total, shown.expected, until - shown.started_ms);
  char text[160];
  int n = snprintf(text, sizeof text, "%s%s%lld", shown.step != nullptr ? shown.step : "",
                   shown.step != nullptr ? ": " : "", shown.total);
  if (shown.expected > 0) {
    n += snprintf(text + n, sizeof text - n, " / %lld bytes  %d%%", shown.expected, f.percent);
  } else {
    n += snprintf(text + n, sizeof text - n, " bytes");
  }
  if (!at_end && all_came(shown)) {
    snprintf(text + n, sizeof text - n, "  waiting for the reader to finish");
    f.seconds_left = -1;
  } else if (f.byte_rate >= 0) {
    n += snprintf(text + n, sizeof text - n, "  %.1f KiB/s",
                  static_cast<double>(f.byte_rate) / 1024);
  }
  if (f.seconds_left >= 0) {
    snprintf(text + n, sizeof text - n, "  %lld:%02lld left", f.seconds_left / 60,
             f.seconds_left % 60);
  }
  fprintf(stderr, "\r%-*.*s", line_width, line_width, text);
  fflush(stderr);
  shown.drawn_ms = host_now_ms();
}

} // namespace

progress progress_shown(progress_style style, long long expected) {
  progress shown = {};
  shown.style = style;
  shown.expected = expected > 0 ? expected : 0;
  shown.kind = TRANSFER_ROM;
  shown.next_mark = 1;
  return shown;
}

void progress_begin(progress &shown, transfer_kind kind) {
  shown.kind = kind;
  shown.next_mark = 1;
  shown.total = 0;
  shown.started_ms = host_now_ms();
  shown.drawn_ms = 0;
  shown.stepped_ms = 0;
  if (shown.style == PROGRESS_LINE) draw_line(shown, false);
}

void progress_step(progress &shown, long long total) {
  long long before = shown.total;
  shown.total = total;
  if (shown.style == PROGRESS_MARKS) {
    printf("#");
    long long mark = shown.kind == TRANSFER_RESTORE
                         ? restore_mark(total, &shown.next_mark)
                         : dump_mark(total, shown.kind, &shown.next_mark);
    if (mark >= 0) printf("%lldK", mark);
    fflush(stdout);
  } else if (shown.style == PROGRESS_LINE) {
    bool came_now = all_came(shown) && before < shown.expected;
    shown.stepped_ms = host_now_ms();
    // The wait for the silence is said as it begins.
    if (came_now || shown.stepped_ms - shown.drawn_ms >= line_every_ms) draw_line(shown, false);
  }
}

void progress_end(progress &shown) {
  if (shown.style != PROGRESS_LINE) return;
  draw_line(shown, true);
  fputc('\n', stderr);
}

long long dump_mark(long long total, transfer_kind kind, long long *next) {
  if (kind == TRANSFER_ROM) {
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
