// SPDX-License-Identifier: MIT
// The port in use: taken into use once it is open, released at the end or
// when the program is interrupted. What a signal handler must reach lives
// here and in the transfers, and nowhere else.
#ifndef TOLLENBRIX_SESSION_H
#define TOLLENBRIX_SESSION_H

#include <string>

// Has an interruption (Ctrl-C, termination, a closed terminal or pipe)
// release what release_on_interrupt releases and then end the program as
// it would have ended it. A front end that ends at once when interrupted
// (the menu, the command line) calls it as it starts.
void link_end_on_interrupt();

// Has the first interruption call notice with its signal, so that the job
// under way stops between two steps and keeps what it has, and a second one
// release what release_on_interrupt releases and end the program at once
// (host_on_interrupt_twice). notice must be safe in a signal handler.
void link_stop_on_interrupt(void (*notice)(int));

// Takes port, just opened, into use, for an interruption to release.
void link_opened(int port);

// Returns, when the driver of port (just opened as name at baud) runs the
// line at another rate, the line that says which: "the driver of NAME runs
// BAUD baud as RATE baud", so that the reader can be set to match; "" when
// the line runs at baud.
std::string line_rate_note(int port, const char *name, int baud);

// Closes the port in use, when there is one.
void link_closed();

// Closes what an interruption must not leave behind: the file of a dump
// under way and the port. Safe in a signal handler.
void release_on_interrupt();

#endif
