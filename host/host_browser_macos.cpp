// SPDX-License-Identifier: MIT
// The default browser on macOS: open.
#include "host_browser_posix.h"

int host_open_browser(const char *url) { return host_run_opener("open", url); }
