// SPDX-License-Identifier: MIT
// The default browser on Windows: the shell opens the address as a
// double-click on a link would. The user's private files go into the
// user's own temporary folder, which only the user (and the system) may read.
#include "host.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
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

int host_write_private_file(const char *prefix, const char *suffix, const char *text, size_t size,
                            char *path, size_t path_size) {
  char folder[MAX_PATH + 1];
  DWORD length = GetTempPathA(sizeof folder, folder);
  unsigned char random[8];
  if (length == 0 || length >= sizeof folder || host_random_bytes(random, sizeof random) != 0) {
    errno = ENOENT;
    return -1;
  }
  unsigned long long part = 0;
  for (unsigned char b : random)
    part = part << 8 | b;
  int n = snprintf(path, path_size, "%s%s%016llx%s", folder, prefix, part, suffix);
  if (n < 0 || static_cast<size_t>(n) >= path_size || size > MAXDWORD) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // A new file of its own, never one someone else put there first; it
  // takes the folder's rights, the user's alone.
  HANDLE file =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = EEXIST;
    return -1;
  }
  DWORD written = 0;
  BOOL whole = WriteFile(file, text, static_cast<DWORD>(size), &written, nullptr) &&
               written == static_cast<DWORD>(size);
  if (!CloseHandle(file)) whole = FALSE;
  if (!whole) {
    (void)DeleteFileA(path);
    errno = EIO;
    return -1;
  }
  return 0;
}
