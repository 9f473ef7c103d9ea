// The menu program: start-up, the menu loop and the dialogue of each action.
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
