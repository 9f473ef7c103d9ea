// SPDX-License-Identifier: MIT
// A fault injector for the scenarios, preloaded into the program with
// LD_PRELOAD: one call of the C library fails for the files whose path ends
// in a given text, as on a disk that fails or a network share that is lost.
// Linux with glibc only; the program itself knows nothing of it.
//
//   TOLLENBRIX_FAULT=fsync    fsync fails with EIO
//   TOLLENBRIX_FAULT=fclose   fclose closes the file, then fails with EIO
//   TOLLENBRIX_FAULT=fread    fread fails with EIO at the offset
//                             TOLLENBRIX_FAULT_AFTER (bytes, default 0): a
//                             read that reaches it delivers what lies before
//   TOLLENBRIX_FAULT=rename   rename fails with EIO when a dump's temporary
//                             file would take its place
//   TOLLENBRIX_FAULT=pwrite   pwrite fails with ENOSPC, as on a full disk (a
//                             database's writes)
//   TOLLENBRIX_FAULT=move     rename and link fail with EIO for a named
//                             file (no temporary one) moved or linked
//                             elsewhere, as a file is kept aside
//   TOLLENBRIX_FAULT=slow     rename and link of a named file (no temporary
//                             one) wait TOLLENBRIX_FAULT_AFTER milliseconds
//                             first, as on a slow share: the moments between
//                             the moves of files that go together widen
//   TOLLENBRIX_FAULT_NAME     the end of the paths of the files that fail,
//                             or of the names that the temporary file of a
//                             dump (NAME.<pid>.part) is to take; a shell
//                             pattern ("SAVED.*.sav") where the name holds
//                             the date and time
#include <dlfcn.h>
#include <fnmatch.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/types.h>
#include <unistd.h>

namespace {

// Returns the name of the files that fail when the fault named call is
// asked for, or nullptr.
const char *faulty_name(const char *call) {
  const char *fault = getenv("TOLLENBRIX_FAULT");
  const char *name = getenv("TOLLENBRIX_FAULT_NAME");
  return fault != nullptr && name != nullptr && strcmp(fault, call) == 0 ? name : nullptr;
}

// Returns true when path ends in name, a shell pattern.
bool ends_in(const char *path, size_t length, const char *name) {
  char pattern[4096];
  int n = snprintf(pattern, sizeof pattern, "*%s", name);
  if (n < 0 || static_cast<size_t>(n) >= sizeof pattern) return false;
  char whole[4096];
  snprintf(whole, sizeof whole, "%.*s", static_cast<int>(length), path);
  return fnmatch(pattern, whole, 0) == 0;
}

// Returns true when path is a dump's temporary file for a name ending in
// name: that name, a dot, the process id and ".part".
bool temporary_for(const char *path, const char *name) {
  const char *part = strrchr(path, '.');
  if (part == nullptr || strcmp(part, ".part") != 0) return false;
  const char *pid = part;
  while (pid > path && pid[-1] >= '0' && pid[-1] <= '9')
    --pid;
  if (pid == part || pid == path || pid[-1] != '.') return false;
  return ends_in(path, static_cast<size_t>(pid - 1 - path), name);
}

// Returns true when the fault move is asked for and from is a named file
// whose path ends in TOLLENBRIX_FAULT_NAME.
bool move_fails(const char *from) {
  const char *name = faulty_name("move");
  return name != nullptr && !temporary_for(from, "") && ends_in(from, strlen(from), name);
}

// Waits first when the fault slow is asked for and from is a named file
// whose path ends in TOLLENBRIX_FAULT_NAME, the whole wait though a signal comes.
void move_slowly(const char *from) {
  const char *name = faulty_name("slow");
  if (name == nullptr || temporary_for(from, "") || !ends_in(from, strlen(from), name)) return;
  const char *after = getenv("TOLLENBRIX_FAULT_AFTER");
  long ms = after != nullptr ? atol(after) : 0;
  timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

// Returns true when the fault named call is asked for and fd is a file
// whose path ends in TOLLENBRIX_FAULT_NAME, or is a temporary file for one.
bool fails(const char *call, int fd) {
  const char *name = faulty_name(call);
  if (name == nullptr || fd < 0) return false;
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return false;
  path[n] = '\0';
  return ends_in(path, static_cast<size_t>(n), name) || temporary_for(path, name);
}

// Returns the next definition of a C library function after this one.
template <typename F> F next(const char *symbol) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

} // namespace

extern "C" int fsync(int fd) {
  if (fails("fsync", fd)) {
    errno = EIO;
    return -1;
  }
  return next<int (*)(int)>("fsync")(fd);
}

extern "C" ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset) {
  if (fails("pwrite", fd)) {
    errno = ENOSPC;
    return -1;
  }
  return next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite")(fd, buf, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void *buf, size_t count, off64_t offset) {
  if (fails("pwrite", fd)) {
    errno = ENOSPC;
    return -1;
  }
  return next<ssize_t (*)(int, const void *, size_t, off64_t)>("pwrite64")(fd, buf, count, offset);
}

extern "C" int rename(const char *from, const char *to) {
  move_slowly(from);
  const char *name = faulty_name("rename");
  if ((name != nullptr && temporary_for(from, name)) || move_fails(from)) {
    errno = EIO;
    return -1;
  }
  return next<int (*)(const char *, const char *)>("rename")(from, to);
}

extern "C" int link(const char *from, const char *to) {
  move_slowly(from);
  if (move_fails(from)) {
    errno = EIO;
    return -1;
  }
  return next<int (*)(const char *, const char *)>("link")(from, to);
}

extern "C" int fclose(FILE *stream) {
  // The descriptor is gone once the stream is closed: look first.
  bool fail = fails("fclose", fileno(stream));
  int result = next<int (*)(FILE *)>("fclose")(stream);
  if (!fail) return result;
  errno = EIO;
  return EOF;
}

extern "C" size_t fread(void *buf, size_t size, size_t count, FILE *stream) {
  auto real = next<size_t (*)(void *, size_t, size_t, FILE *)>("fread");
  if (!fails("fread", fileno(stream)) || size == 0) return real(buf, size, count, stream);
  const char *after = getenv("TOLLENBRIX_FAULT_AFTER");
  long bad = after != nullptr ? atol(after) : 0;
  long at = ftell(stream);
  // A read that reaches the bad offset delivers what lies before it, as a
  // disk does, and then fails.
  size_t good = at < bad ? static_cast<size_t>(bad - at) / size : 0;
  if (good >= count) return real(buf, size, count, stream);
  size_t got = good > 0 ? real(buf, size, good, stream) : 0;
  // The stream's own error mark, which ferror reads.
  stream->_flags |= _IO_ERR_SEEN;
  errno = EIO;
  return got;
}
