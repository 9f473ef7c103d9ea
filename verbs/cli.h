// SPDX-License-Identifier: MIT
// The command line: verbs beside the menu, for scripts and headless boxes.
// Each verb parses its options into a job's request, runs the job, and
// prints its result: the text blocks or the JSON document on standard
// output, diagnostics and progress on standard error.
//
// Errors: every verb returns the exit status its job's result maps to
// (0 done, 1 the transfer or a check failed, 2 a usage, port or file
// error) after saying each failure in one line on standard error (say).
// Nothing here prints the menu's words.
#ifndef TOLLENBRIX_CLI_H
#define TOLLENBRIX_CLI_H

// Parses the arguments and runs the verb they name. Returns the exit status.
int run_command_line(int argc, char **argv);

#endif
