// Without arguments the program is the menu; with them, the command line.
#include "menu.h"

int main() { return run_menu(); }
