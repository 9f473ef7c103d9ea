// SPDX-License-Identifier: MIT
// The opener of a URL on Linux and macOS, a program of the desktop's,
// started apart from the program so that it is never waited for.
#ifndef TOLLENBRIX_HOST_BROWSER_POSIX_H
#define TOLLENBRIX_HOST_BROWSER_POSIX_H

#include "host.h"

// Starts the program opener (looked up on PATH) with url, in a process of
// its own that the program never waits for. Returns 0 once it has been
// started, or -1 with errno set (ENOENT when there is no such program).
int host_run_opener(const char *opener, const char *url);

#endif
