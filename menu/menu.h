// SPDX-License-Identifier: MIT
// The menu program: start-up, the menu loop and the dialogue of each action,
// all of it on standard output, word for word as the menu has always spoken.
//
// Errors: every failure is said in the dialogue, in its own words, and the
// menu comes back; the program's exit status is 0 but after a signal.
#ifndef TOLLENBRIX_MENU_H
#define TOLLENBRIX_MENU_H

// Returns the first character of the next input line (or EOF) and consumes
// the rest of that line. An empty line is one line: its line feed is the
// character returned.
int read_one_letter();

// Loads the settings, opens the port and runs the menu until Exit or the
// end of input. Returns 0, the program's exit status.
int run_menu();

#endif
