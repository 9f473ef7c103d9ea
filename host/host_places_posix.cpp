// SPDX-License-Identifier: MIT
// The folders of the user's files on Linux and macOS: backups go into the
// data folder, and a folder is shown by the desktop's opener.
#include "host.h"

int host_backup_folder(char *out, size_t size) {
  char data[4096];
  if (host_data_folder(data, sizeof data) != 0) return -1;
  return host_join(data, "backups", out, size);
}

// xdg-open and open show a folder in the desktop's file browser.
int host_open_folder(const char *folder) { return host_open_browser(folder); }
