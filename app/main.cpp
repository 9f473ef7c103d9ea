// SPDX-License-Identifier: MIT
// Without arguments the program is the menu; with them, the command line.
#include "cli.h"
#include "host.h"
#include "menu.h"

int main(int argc, char **argv) {
  host_prepare_process();
  return argc > 1 ? run_command_line(argc, argv) : run_menu();
}
