// The command line: verbs beside the menu, for scripts and headless boxes.
// Results go to standard output, diagnostics and progress to standard error.
//
// Errors: every verb returns its exit status (0 done, 1 the transfer or a
// check failed, 2 a usage, port or file error) after saying each failure in
// one line on standard error (say). Nothing here prints the menu's words.
#ifndef TOLLENBRIX_CLI_H
#define TOLLENBRIX_CLI_H

#include "dats.h"
#include "rs232_ports.h"
#include "settings.h"

#include <cstddef>
#include <string>
#include <vector>

// The exit statuses of the verbs.
enum { EXIT_DONE = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

// Room for a path the verbs make or are given.
enum { PATH_SIZE = 4096 };

// Parses the arguments and runs the verb they name. Returns the exit status.
int run_command_line(int argc, char **argv);

// How the verbs reach the reader: the port given on the command line, or
// config.ini's as the menu reads it.
struct port_choice {
  const char *name; // --port: a number 1 to 16, "COMn", or a device; nullptr: config.ini's
  int baud;         // --baud, or 0 for config.ini's
};

// The port a verb opened.
struct opened_port {
  int status;       // EXIT_DONE when it is open; else EXIT_USAGE, the reason said
  int index;        // the serial layer's index it is open in
  int baud;         // the rate it is open at
  std::string name; // what the messages call it
};

// Opens the chosen port and waits the two seconds a reader that resets on
// open needs.
opened_port open_chosen_port(const port_choice &port);

// Returns what in config keeps the menu from using it, looking at its port
// index and at its rate where asked: "the port index 99", "a rate of 0
// baud", both joined by " and ", or "" when nothing does.
std::string config_faults(const settings &config, bool index, bool rate);

// Returns the line that says config.ini holds faults, and what writes a
// good one.
std::string config_remedy(const std::string &faults);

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

// What verify is asked to do.
struct verify_options {
  std::vector<std::string> paths; // files as given, folders walked for .gb, .gbc and .sav
  dat_choice dats;
  bool rename;  // --rename: good dumps take their DAT's names
  bool dry_run; // --dry-run: only say what --rename would do
  bool json;    // --json: one JSON document instead of the blocks
};

// The most reads of one part a verb makes.
enum { MAX_PASSES = 9 };

// What backup is asked for.
struct backup_options {
  std::string folder; // --dir: where the files go; "" for this folder
  dat_choice dats;    // --dat, --no-dat
  int passes;         // --passes: the most reads of each part
  bool force;         // --force: files that exist are replaced
  bool json;          // --json
};

// The verbs. Each returns its exit status.
int verb_ports(bool json);
int verb_config(const char *name, int baud);
int verb_header(const port_choice &port, bool json);
int verb_dump(const port_choice &port, bool rom, const char *output, bool force,
              const dat_choice &dats, int passes, bool json);
int verb_backup(const port_choice &port, const backup_options &options);
int verb_verify(const verify_options &options);
int verb_restore(const port_choice &port, const char *file, bool yes, bool no_backup, bool force,
                 bool json);

#endif
