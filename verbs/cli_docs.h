// SPDX-License-Identifier: MIT
// What the command line's one declaration gives beside the parser: the
// finishing touches of its help, and the manual page and the shell
// completions written from it, so that an option declared in cli.cpp shows
// in --help, in the manual and in the completion alike. For verbs/ only: it
// works on CLI11's own types.
//
// Errors: write_doc returns an exit status after saying each failure in one
// line (say), as the verbs do; the rest cannot fail.
#ifndef TOLLENBRIX_CLI_DOCS_H
#define TOLLENBRIX_CLI_DOCS_H

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

// Returns the help of a --baud option: what it is, the rates the serial
// layer takes, and then tail ("; default: config.ini's", or "").
std::string baud_help(const char *tail);

// Completes app once all its verbs and options are declared: names each
// option's value after the option (--port PORT; N for a number), has each
// take exactly one value each time it is given (--dat A --dat B), takes
// every argument that begins with "/" for a path and not for a Windows-style
// option, and gives the top's help what a new user needs: config.ini, the
// port variables, the rates, examples and the exit statuses.
void finish_declaration(CLI::App &app);

// What the value of an option or argument completes with, where it is
// neither a file (the rule) nor a --port or --baud (known by their names).
enum value_completion {
  COMPLETE_FOLDER,    // folders only
  COMPLETE_KEPT_DATS, // the DATs kept, as tollenbrix --complete dats lists them
};

// The declaration's word on what an option or argument completes with.
struct completion_hint {
  const CLI::Option *option;
  value_completion completes;
};

// Returns true when the arguments ask for a document rather than a verb:
//   tollenbrix --write-doc man OUT SOURCE   the manual page, SOURCE its written parts
//   tollenbrix --write-doc bash OUT         the bash completion
//   tollenbrix --write-doc zsh OUT          the zsh completion
// The build runs these; they are in no help.
bool wants_doc(int argc, char **argv);

// Writes the document the arguments ask for from app's declaration and the
// hints into OUT, whole or not at all. Returns the exit status: 0, or 2
// after a line saying what failed (an unknown kind, SOURCE unreadable or
// naming a verb that is not declared, OUT not written).
int write_doc(const CLI::App &app, const std::vector<completion_hint> &hints, int argc,
              char **argv);

// Returns true when the arguments ask for the values a completion offers
// and only the program knows: "tollenbrix --complete dats", the DATs kept.
// The completions run this; it is in no help.
bool wants_kept_dats(int argc, char **argv);

#endif
