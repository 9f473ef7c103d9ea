// SPDX-License-Identifier: MIT
// The opener of a URL on Linux and macOS.
#include "host_browser_posix.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs opener with url in a grandchild, whose parent (the child) ends at
// once, so that the opener belongs to init and is never a zombie of the
// program's. The child's status says whether the exec worked: 0, or 127.
[[noreturn]] void start_grandchild(const char *opener, const char *url, int report) {
  pid_t grandchild = fork();
  if (grandchild < 0) _exit(126);
  if (grandchild > 0) _exit(0);
  // The opener's own words go nowhere: the program's output is the user's.
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    (void)dup2(null, 0);
    (void)dup2(null, 1);
    (void)dup2(null, 2);
  }
  execlp(opener, opener, url, static_cast<char *>(nullptr));
  int err = errno;
  (void)!write(report, &err, sizeof err);
  _exit(127);
}

// Returns the folder for the user's private files: the runtime folder the
// session gives the user alone, else the temporary one.
const char *private_folder() {
  const char *names[] = {"XDG_RUNTIME_DIR", "TMPDIR"};
  for (const char *name : names) {
    const char *folder = getenv(name);
    struct stat st;
    if (folder != nullptr && folder[0] == '/' && stat(folder, &st) == 0 && S_ISDIR(st.st_mode))
      return folder;
  }
  return "/tmp";
}

// Writes size bytes of text to fd. Returns 0, or -1 with errno set.
int write_all(int fd, const char *text, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    text += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

} // namespace

int host_write_private_file(const char *prefix, const char *suffix, const char *text, size_t size,
                            char *path, size_t path_size) {
  int n = snprintf(path, path_size, "%s/%sXXXXXX%s", private_folder(), prefix, suffix);
  if (n < 0 || static_cast<size_t>(n) >= path_size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // A new name of its own, made with mode 0600 whatever the umask, never
  // a link or a file someone else put there first.
  int fd = mkstemps(path, static_cast<int>(strlen(suffix)));
  if (fd < 0) return -1;
  bool written = fchmod(fd, S_IRUSR | S_IWUSR) == 0 && write_all(fd, text, size) == 0;
  int err = errno;
  if (close(fd) != 0 && written) {
    written = false;
    err = errno;
  }
  if (!written) {
    (void)unlink(path);
    errno = err;
    return -1;
  }
  return 0;
}

int host_run_opener(const char *opener, const char *url) {
  // The exec's failure comes back through a pipe that closes when it works.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  // Closed in the opener by its exec (macOS has no pipe2).
  if (fcntl(pipe_fds[1], F_SETFD, FD_CLOEXEC) != 0 ||
      fcntl(pipe_fds[0], F_SETFD, FD_CLOEXEC) != 0) {
    int err = errno;
    (void)close(pipe_fds[0]);
    (void)close(pipe_fds[1]);
    errno = err;
    return -1;
  }
  pid_t child = fork();
  if (child < 0) {
    int err = errno;
    (void)close(pipe_fds[0]);
    (void)close(pipe_fds[1]);
    errno = err;
    return -1;
  }
  if (child == 0) {
    (void)close(pipe_fds[0]);
    start_grandchild(opener, url, pipe_fds[1]);
  }
  (void)close(pipe_fds[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  while ((n = read(pipe_fds[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  (void)close(pipe_fds[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    errno = err;
    return -1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    errno = ECHILD;
    return -1;
  }
  return 0;
}
