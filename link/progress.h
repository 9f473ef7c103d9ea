// How the transfers show their progress. The menu prints a "#" for every
// chunk received or block sent and a size mark now and then, on standard
// output; the command line redraws one line on standard error instead.
#ifndef TOLLENBRIX_PROGRESS_H
#define TOLLENBRIX_PROGRESS_H

#include "line.h"

enum progress_style {
  PROGRESS_MARKS, // the menu's "#" and size marks
  PROGRESS_LINE,  // one line on standard error, redrawn in place
  PROGRESS_NONE,  // nothing (the command line when standard error is no terminal)
};

// A transfer's display: how it is shown, and how far it has got.
struct progress {
  progress_style style;
  long long expected; // bytes the transfer should bring or send, for the line; 0 when unknown
  const char *step;   // the step of a verb the line names first ("backup"), or nullptr
  // Kept by progress_begin, progress_step and progress_end.
  transfer_kind kind;
  long long next_mark;
  long long total;
  long long started_ms;
  long long drawn_ms;
  long long stepped_ms; // when the total last grew
};

// Returns a display of the style, for a transfer of expected bytes (0: unknown).
progress progress_shown(progress_style style, long long expected);

// Starts showing a transfer of the given kind.
void progress_begin(progress &shown, transfer_kind kind);

// Shows that the running total has grown to total, after a chunk or block.
void progress_step(progress &shown, long long total);

// Ends the display of the transfer (the line gets its line break).
void progress_end(progress &shown);

// The marks. Each takes the running total after it grew and the next mark,
// which it advances; it returns the number of KiB to print, or -1.
// A dump marks every 32 KiB for a ROM, every KiB for a save, catching up
// one mark per read when a read crossed more than one.
long long dump_mark(long long total, transfer_kind kind, long long *next_mark);
// A restore marks every KiB exactly once.
long long restore_mark(long long total, long long *next_mark);

// The figures of the progress line; -1 where one is not known.
struct progress_figures {
  int percent;         // of the expected size
  long long byte_rate; // bytes per second so far
  long long seconds_left;
};

// Works out the figures for done bytes of expected (0: unknown) after
// elapsed_ms milliseconds.
progress_figures progress_measure(long long done, long long expected, long long elapsed_ms);

#endif
