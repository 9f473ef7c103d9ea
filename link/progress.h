// SPDX-License-Identifier: MIT
// How a transfer tells how far it has got, and how it is asked to stop:
// the transfer loops call a watch their caller gives. The menu's watch
// prints a "#" for every chunk and a size mark now and then, the command
// line's redraws a line on standard error, a job's passes the figures on;
// this layer itself prints nothing.
#ifndef TOLLENBRIX_PROGRESS_H
#define TOLLENBRIX_PROGRESS_H

#include "line.h"

// How a wait until the line is quiet has got on: the bytes of an earlier
// transfer dropped so far, what may still come, and the wait's bounds.
struct drain_progress {
  long long bytes;        // dropped so far
  long long left;         // what may still come, -1 when no header says
  long long seconds_left; // about how long that takes at the line's rate, -1 when unknown
  long long most_bytes;   // the most the wait drops before it gives up
  long long most_seconds; // the longest it waits
  bool ended;             // the wait is over: the line is quiet, or it gave up
};

// What a transfer loop tells as it goes. Every call returns at once.
class transfer_watch {
public:
  virtual ~transfer_watch() = default;

  // A transfer of kind begins (its command is about to go out).
  virtual void begin(transfer_kind kind) { (void)kind; }

  // The running total has grown to total bytes, after a chunk or a block.
  virtual void step(long long total) { (void)total; }

  // A wait until the line is quiet has dropped more of an earlier
  // transfer, or has ended (told only when bytes came).
  virtual void draining(const drain_progress &progress) { (void)progress; }

  // The transfer has ended, however it ended.
  virtual void end() {}

  // Returns true when the transfer is to stop before its next chunk or
  // block: the user asked to stop (Ctrl-C, the page's Stop button).
  virtual bool stop() { return false; }
};

// A watch that shows nothing and never stops.
class quiet_watch : public transfer_watch {};

// The marks. Each takes the running total after it grew and the next mark,
// which it advances; it returns the number of KiB to print, or -1.
// A dump marks every 32 KiB for a ROM, every KiB for a save, catching up
// one mark per read when a read crossed more than one.
long long dump_mark(long long total, transfer_kind kind, long long *next_mark);
// A restore marks every KiB exactly once.
long long restore_mark(long long total, long long *next_mark);

// The figures of a progress line; -1 where one is not known.
struct progress_figures {
  int percent;         // of the expected size
  long long byte_rate; // bytes per second so far
  long long seconds_left;
};

// Works out the figures for done bytes of expected (0: unknown) after
// elapsed_ms milliseconds.
progress_figures progress_measure(long long done, long long expected, long long elapsed_ms);

#endif
