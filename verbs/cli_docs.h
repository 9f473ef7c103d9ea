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

// Returns true when the arguments ask for a document rather than a verb:
//   tollenbrix --write-doc man OUT SOURCE   the manual page, SOURCE its written parts
//   tollenbrix --write-doc bash OUT         the bash completion
//   tollenbrix --write-doc zsh OUT          the zsh completion
// The build runs these; they are in no help.
bool wants_doc(int argc, char **argv);

// Writes the document the arguments ask for from app's declaration into
// OUT, whole or not at all. Returns the exit status: 0, or 2 after a line
// saying what failed (an unknown kind, SOURCE unreadable or naming a verb
// that is not declared, OUT not written).
int write_doc(const CLI::App &app, int argc, char **argv);

#endif
