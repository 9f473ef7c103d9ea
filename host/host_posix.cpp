// SPDX-License-Identifier: MIT
// The console's system services on Linux and macOS.
#include "host.h"
#include "host_files.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void (*interrupt_cleanup)() = nullptr;
void (*interrupt_notice)(int) = nullptr;
volatile sig_atomic_t noticed = 0;

void on_signal(int signal_number) {
  // A closed pipe leaves nobody to tell what was kept: it ends the program at once.
  if (interrupt_notice != nullptr && noticed == 0 && signal_number != SIGPIPE) {
    noticed = 1;
    interrupt_notice(signal_number);
    return;
  }
  if (interrupt_cleanup != nullptr) interrupt_cleanup();
  // Ended by the signal itself, so that whoever started the program sees why.
  ::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

} // namespace

FILE *host_open_regular(const char *path) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    int err = errno;
    close(fd);
    errno = err;
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  FILE *stream = nullptr;
  if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) stream = fdopen(fd, "rb");
  if (stream == nullptr) {
    int err = errno;
    close(fd);
    errno = err;
  }
  return stream;
}

long long host_file_size(FILE *stream) {
  struct stat info;
  return fstat(fileno(stream), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

int host_seek(FILE *stream, long long offset) {
  return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : -1;
}

bool host_exists(const char *path) {
  struct stat info;
  return stat(path, &info) == 0 || lstat(path, &info) == 0;
}

bool host_is_irregular(const char *path) {
  struct stat info;
  return stat(path, &info) == 0 && !S_ISREG(info.st_mode);
}

unsigned long host_process_id() { return static_cast<unsigned long>(getpid()); }

int host_create_file(const char *path, const char *temp) {
  int fd = open(temp, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NOCTTY, 0666);
  if (fd < 0) return -1;
  struct stat old;
  if (stat(path, &old) == 0 && S_ISREG(old.st_mode)) {
    // A group the user is no member of cannot be given: the mode still is.
    (void)fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    if (fchmod(fd, old.st_mode & 07777) != 0) {
      int err = errno;
      close(fd);
      unlink(temp);
      errno = err;
      return -1;
    }
  }
  return fd;
}

FILE *host_stream_of(int fd, const char *temp) {
  FILE *stream = fdopen(fd, "w+b");
  if (stream == nullptr) {
    int err = errno;
    close(fd);
    unlink(temp);
    errno = err;
  }
  return stream;
}

int host_sync(FILE *stream) { return fflush(stream) != 0 || fsync(fileno(stream)) != 0 ? -1 : 0; }

int host_replace(const char *from, const char *to) { return rename(from, to) == 0 ? 0 : -1; }

bool host_is_folder(const char *path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

int host_each_entry(const char *folder, void (*on_entry)(void *context, const char *name, int kind),
                    void *context) {
  DIR *dir = opendir(folder);
  if (dir == nullptr) return -1;
  int fd = dirfd(dir);
  errno = 0;
  while (dirent *entry = readdir(dir)) {
    const char *name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    struct stat info;
    int kind = HOST_OTHER;
    if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      // A link counts as the file it points to; a link to a folder could loop.
      bool link = S_ISLNK(info.st_mode);
      if (link && fstatat(fd, name, &info, 0) != 0) info.st_mode = 0;
      if (S_ISREG(info.st_mode))
        kind = HOST_FILE;
      else if (S_ISDIR(info.st_mode) && !link)
        kind = HOST_FOLDER;
    }
    on_entry(context, name, kind);
    errno = 0;
  }
  int err = errno;
  if (closedir(dir) != 0 && err == 0) err = errno;
  errno = err;
  return err == 0 ? 0 : -1;
}

int host_join(const char *folder, const char *name, char *out, size_t size) {
  size_t length = strlen(folder);
  const char *separator = length > 0 && folder[length - 1] != '/' ? "/" : "";
  int n = snprintf(out, size, "%s%s%s", folder, separator, name);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

int host_make_folders(const char *path) {
  char partial[4096];
  size_t length = strlen(path);
  if (length >= sizeof partial) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(partial, path, length + 1);
  // Each folder from the top down: a slash at a time becomes the end.
  for (size_t i = 1; i <= length; ++i) {
    if (partial[i] != '/' && partial[i] != '\0') continue;
    char kept = partial[i];
    partial[i] = '\0';
    if (mkdir(partial, 0777) != 0 && errno != EEXIST) return -1;
    partial[i] = kept;
  }
  if (host_is_folder(path)) return 0;
  errno = ENOTDIR;
  return -1;
}

int host_rename_new(const char *from, const char *to) {
  // A hard link is made only where nothing is: no window for another file to be replaced.
  if (link(from, to) == 0) {
    if (unlink(from) == 0) return 0;
    int err = errno;
    (void)unlink(to);
    errno = err;
    return -1;
  }
  if (errno == EEXIST) return -1;
  // File systems without hard links (FAT): check, then rename.
  if (host_exists(to)) {
    errno = EEXIST;
    return -1;
  }
  return rename(from, to) == 0 ? 0 : -1;
}

int host_data_folder(char *out, size_t size) {
  const char *data = getenv("TOLLENBRIX_DATA");
  const char *xdg = getenv("XDG_DATA_HOME");
  const char *home = getenv("HOME");
  int n;
  if (data != nullptr && data[0] != '\0') {
    n = snprintf(out, size, "%s", data);
  } else if (xdg != nullptr && xdg[0] == '/') {
    // Relative values are to be ignored, as the base directory rules say.
    n = snprintf(out, size, "%s/tollenbrix", xdg);
  } else if (home != nullptr && home[0] != '\0') {
    n = snprintf(out, size, "%s/.local/share/tollenbrix", home);
  } else {
    errno = ENOENT;
    return -1;
  }
  if (n < 0 || static_cast<size_t>(n) >= size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

int host_full_path(const char *path, char *out, size_t size) {
  int n;
  if (path[0] == '/') {
    n = snprintf(out, size, "%s", path);
  } else {
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr) return -1;
    const char *rest = strncmp(path, "./", 2) == 0 ? path + 2 : path;
    n = snprintf(out, size, "%s/%s", here, rest);
  }
  if (n < 0 || static_cast<size_t>(n) >= size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

size_t host_folder_length(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash != nullptr ? static_cast<size_t>(slash - path + 1) : 0;
}

void host_remove(const char *path) { (void)unlink(path); }

void host_prepare_process() {
  // Ignoring it is what makes the write itself fail; nothing to report.
  (void)::signal(SIGXFSZ, SIG_IGN);
}

void host_on_interrupt(void (*cleanup)()) {
  interrupt_notice = nullptr;
  interrupt_cleanup = cleanup;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  // One cleanup at a time: the other two signals wait until it is done.
  sigemptyset(&action.sa_mask);
  // SIGPIPE too: a closed pipe on standard output ends the program as
  // surely as a closed terminal does.
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
  for (int s : signals)
    sigaddset(&action.sa_mask, s);
  for (int s : signals)
    (void)sigaction(s, &action, nullptr);
}

void host_on_interrupt_twice(void (*notice)(int), void (*cleanup)()) {
  // The handler's signals are set up first, so that none comes between.
  host_on_interrupt(cleanup);
  noticed = 0;
  interrupt_notice = notice;
}

void host_end_by_signal(int signal_number) {
  ::signal(signal_number, SIG_DFL);
  raise(signal_number);
  // Only a signal that was blocked could leave the program here.
  _exit(128 + signal_number);
}

bool host_is_terminal(FILE *stream) { return isatty(fileno(stream)) != 0; }

void host_local_time(time_t now, tm *out) { localtime_r(&now, out); }

int host_utc_offset_minutes(time_t now) {
  tm local;
  localtime_r(&now, &local);
  return static_cast<int>(local.tm_gmtoff / 60);
}

long long host_now_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void host_sleep_ms(int ms) {
  timespec left = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // A signal that does not end the program does not cut the pause short.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int host_random_bytes(unsigned char *out, size_t size) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      (void)close(fd);
      errno = err;
      return -1;
    }
    got += static_cast<size_t>(n);
  }
  return close(fd);
}

int host_stop_signals(int *out, int max) {
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  int n = 0;
  for (int s : signals) {
    if (n < max) out[n++] = s;
  }
  return n;
}
