// SPDX-License-Identifier: MIT
// The default browser on Windows: the shell opens the address as a
// double-click on a link would.
#include "host.h"

#include <windows.h>

#include <cerrno>
#include <shellapi.h>

int host_open_browser(const char *url) {
  HINSTANCE done = ShellExecuteA(nullptr, "open", url, nullptr, nullptr, SW_SHOWNORMAL);
  // Values up to 32 are the shell's errors.
  if (reinterpret_cast<INT_PTR>(done) <= 32) {
    errno = ENOENT;
    return -1;
  }
  return 0;
}
