// SPDX-License-Identifier: MIT
// The file services every platform shares, on host_files.h.
#include "host.h"
#include "host_files.h"

#include <cerrno>
#include <cstdio>

FILE *host_create_beside(const char *path, char *temp, size_t size) {
  // The process id keeps two programs dumping into one folder apart; a file
  // left by one that was killed outright is simply replaced.
  int n = snprintf(temp, size, "%s.%lu.part", path, host_process_id());
  if (n < 0 || static_cast<size_t>(n) >= size) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  int fd = host_create_file(path, temp);
  if (fd < 0) return nullptr;
  return host_stream_of(fd, temp);
}

int host_commit(FILE *stream) {
  int result = 0;
  int err = 0;
  if (host_sync(stream) != 0) {
    result = -1;
    err = errno;
  }
  if (fclose(stream) != 0 && result == 0) {
    result = -1;
    err = errno;
  }
  if (result != 0) errno = err;
  return result;
}
