// The command line: verbs beside the menu, for scripts and headless boxes.
// Results go to standard output, diagnostics and progress to standard error.
#ifndef TOLLENBRIX_CLI_H
#define TOLLENBRIX_CLI_H

#include "rs232_ports.h"

#include <cstddef>
#include <string>

// The exit statuses of the verbs.
enum { EXIT_DONE = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

// Parses the arguments and runs the verb they name. Returns the exit status.
int run_command_line(int argc, char **argv);

// How the verbs reach the reader: the port given on the command line, or
// config.ini's as the menu reads it.
struct port_choice {
  const char *name; // --port: a number 1 to 16, "COMn", or a device; nullptr: config.ini's
  int baud;         // --baud, or 0 for config.ini's
};

// Opens the chosen port into cport_nr and waits the two seconds a reader
// that resets on open needs. Returns 0, or EXIT_USAGE after one line on
// standard error saying why it could not be opened.
int open_chosen_port(const port_choice &port);

// Returns the name of the open port, for messages.
const char *port_shown();

// Prints "tollenbrix: " and the formatted text as one line on standard error.
void say(const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Returns n when text is a port number 1 to 16, alone or after "COM" in any
// case (the menu's index + 1), else 0.
int menu_port_number(const char *text);

// Returns the menu's index (0 to 15) that reaches the port called name
// (a number 1 to 16, "COMn", or a device one of the sixteen names), or -1.
int config_index(const char *name);

// Writes into out the bytes of a config.ini that holds index and baud.
void config_text(int index, int baud, char *out, size_t size);

// Returns the line "tollenbrix ports" shows for a port.
std::string port_line(const rs232_port_record &port);

// The verbs. Each returns its exit status.
int verb_ports();
int verb_config(const char *name, int baud);
int verb_header(const port_choice &port);
int verb_dump(const port_choice &port, int rom, const char *output, bool force);
int verb_restore(const port_choice &port, const char *file, bool yes, bool no_backup, bool force);

#endif
