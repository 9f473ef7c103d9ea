// The port in use: taken into use once it is open, released at the end or
// when the program is interrupted. What a signal handler must reach lives
// here and in the transfers, and nowhere else.
#ifndef TOLLENBRIX_SESSION_H
#define TOLLENBRIX_SESSION_H

#include <string>

// Takes port, just opened, into use: an interruption from now on releases
// it, and the first command waits the two seconds a reader that resets when
// its port opens needs before it listens.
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
