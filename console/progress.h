// How the transfers show their progress. The menu prints a "#" for every
// chunk received or block sent and a size mark now and then, on standard
// output; the command line redraws one line on standard error instead.
#ifndef TOLLENBRIX_PROGRESS_H
#define TOLLENBRIX_PROGRESS_H

enum progress_style {
  PROGRESS_MARKS, // the menu's "#" and size marks
  PROGRESS_LINE,  // one line on standard error, redrawn in place
  PROGRESS_NONE,  // nothing (the command line when standard error is no terminal)
};
extern int progress_style;

// Bytes the next transfer should bring or send, for the line; 0 when unknown.
extern long long progress_expected;

// What is being moved: the marks differ.
enum { UNIT_RESTORE = 0, UNIT_SAVE = 1, UNIT_ROM = 32 };

// Starts showing a transfer of the given unit.
void progress_begin(int unit);

// Shows that the running total has grown to total, after a chunk or block.
void progress_step(long long total);

// Ends the display of the transfer (the line gets its line break).
void progress_end();

// The marks. Each takes the running total after it grew and the next mark,
// which it advances; it returns the number of KiB to print, or -1.
// A dump marks every 32 KiB for a ROM (unit 32), else every KiB, catching
// up one mark per read when a read crossed more than one.
long long dump_mark(long long total, int unit, long long *next_mark);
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
