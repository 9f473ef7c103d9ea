// SPDX-License-Identifier: MIT
// The program's diagnostics: one line on standard error, "tollenbrix: "
// and what went wrong.
#ifndef TOLLENBRIX_SAY_H
#define TOLLENBRIX_SAY_H

// Prints "tollenbrix: " and the formatted text as one line on standard
// error, after standard output is flushed, so that the line stands where it
// belongs among the results.
void say(const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#endif
