// The console's system services on Windows.
#include "host.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace {

void (*interrupt_cleanup)() = nullptr;

BOOL WINAPI on_console_event(DWORD /*event*/) {
  if (interrupt_cleanup != nullptr) interrupt_cleanup();
  // Not handled here: Windows' own handler then ends the program.
  return FALSE;
}

} // namespace

FILE *host_open_regular(const char *path) {
  struct _stat64 info;
  if (_stat64(path, &info) != 0) return nullptr;
  if ((info.st_mode & _S_IFMT) != _S_IFREG) {
    errno = (info.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : EINVAL;
    return nullptr;
  }
  return fopen(path, "rb");
}

long long host_file_size(FILE *stream) {
  struct _stat64 info;
  return _fstat64(_fileno(stream), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

bool host_exists(const char *path) {
  struct _stat64 info;
  return _stat64(path, &info) == 0;
}

bool host_is_irregular(const char *path) {
  struct _stat64 info;
  return _stat64(path, &info) == 0 && (info.st_mode & _S_IFMT) != _S_IFREG;
}

FILE *host_create_beside(const char *path, char *temp, size_t size) {
  int n =
      snprintf(temp, size, "%s.%lu.part", path, static_cast<unsigned long>(GetCurrentProcessId()));
  if (n < 0 || static_cast<size_t>(n) >= size) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  int fd = _open(temp, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  FILE *stream = _fdopen(fd, "w+b");
  if (stream == nullptr) {
    int err = errno;
    _close(fd);
    _unlink(temp);
    errno = err;
  }
  return stream;
}

int host_commit(FILE *stream) {
  int result = 0;
  int err = 0;
  if (fflush(stream) != 0 || _commit(_fileno(stream)) != 0) {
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

int host_replace(const char *from, const char *to) {
  // rename() refuses to replace a file on Windows.
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return -1;
}

size_t host_folder_length(const char *path) {
  size_t length = 0;
  // "C:name" is name in the current folder of drive C.
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '/' || path[i] == '\\' || path[i] == ':') length = i + 1;
  }
  return length;
}

void host_remove(const char *path) { (void)DeleteFileA(path); }

void host_prepare_process() {
  // Windows ends no program for the size of its files.
}

void host_on_interrupt(void (*cleanup)()) {
  interrupt_cleanup = cleanup;
  (void)SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool host_is_terminal(FILE *stream) {
  // _isatty also says yes for NUL and other character devices: only a
  // console has a console mode.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void host_local_time(time_t now, tm *out) { localtime_s(out, &now); }

long long host_now_ms() { return static_cast<long long>(GetTickCount64()); }

void host_sleep_ms(int ms) { Sleep(static_cast<DWORD>(ms)); }
