// SPDX-License-Identifier: MIT
// The folders of the user's files on Windows: backups go where Explorer
// shows them, Documents\Tollenbrix, unless the data folder is set or
// already holds them; a folder is shown by Explorer.
#include "host.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <shellapi.h>
#include <shlobj.h>

int host_backup_folder(char *out, size_t size) {
  char data[MAX_PATH + 64], kept[MAX_PATH + 80];
  if (host_data_folder(data, sizeof data) != 0) return -1;
  // %APPDATA% is hidden in Explorer: used only where it was set on
  // purpose (TOLLENBRIX_DATA) or where earlier backups already are.
  const char *set = getenv("TOLLENBRIX_DATA");
  if (host_join(data, "backups", kept, sizeof kept) != 0) return -1;
  char documents[MAX_PATH];
  bool earlier = (set != nullptr && set[0] != '\0') || host_is_folder(kept);
  if (earlier || SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, documents) != S_OK) {
    int n = snprintf(out, size, "%s", kept);
    if (n < 0 || static_cast<size_t>(n) >= size) {
      errno = ENAMETOOLONG;
      return -1;
    }
    return 0;
  }
  return host_join(documents, "Tollenbrix", out, size);
}

int host_open_folder(const char *folder) {
  HINSTANCE done = ShellExecuteA(nullptr, "explore", folder, nullptr, nullptr, SW_SHOWNORMAL);
  // Values up to 32 are the shell's errors.
  if (reinterpret_cast<INT_PTR>(done) <= 32) {
    errno = ENOENT;
    return -1;
  }
  return 0;
}
