// SPDX-License-Identifier: MIT
// The console's system services on Windows.
#include "host.h"
#include "host_files.h"

#include <windows.h>

#include <bcrypt.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace {

void (*interrupt_cleanup)() = nullptr;
void (*interrupt_notice)(int) = nullptr;
volatile LONG noticed = 0;

BOOL WINAPI on_console_event(DWORD event) {
  // A closed window, a logoff or a shutdown leaves no time to stop between steps.
  bool stoppable = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  if (interrupt_notice != nullptr && stoppable && InterlockedExchange(&noticed, 1) == 0) {
    interrupt_notice(event == CTRL_C_EVENT ? SIGINT : SIGBREAK);
    return TRUE;
  }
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

int host_seek(FILE *stream, long long offset) {
  return _fseeki64(stream, offset, SEEK_SET) == 0 ? 0 : -1;
}

bool host_exists(const char *path) {
  struct _stat64 info;
  return _stat64(path, &info) == 0;
}

bool host_is_irregular(const char *path) {
  struct _stat64 info;
  return _stat64(path, &info) == 0 && (info.st_mode & _S_IFMT) != _S_IFREG;
}

unsigned long host_process_id() { return static_cast<unsigned long>(GetCurrentProcessId()); }

int host_create_file(const char *path, const char *temp) {
  (void)path;
  return _open(temp, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
}

FILE *host_stream_of(int fd, const char *temp) {
  FILE *stream = _fdopen(fd, "w+b");
  if (stream == nullptr) {
    int err = errno;
    _close(fd);
    _unlink(temp);
    errno = err;
  }
  return stream;
}

int host_sync(FILE *stream) {
  return fflush(stream) != 0 || _commit(_fileno(stream)) != 0 ? -1 : 0;
}

int host_replace(const char *from, const char *to) {
  // rename() refuses to replace a file on Windows.
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return -1;
}

bool host_is_folder(const char *path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

// Returns true when c ends a folder's part of a path.
bool is_separator(char c) { return c == '/' || c == '\\' || c == ':'; }

} // namespace

int host_each_entry(const char *folder, void (*on_entry)(void *context, const char *name, int kind),
                    void *context) {
  char pattern[MAX_PATH + 4];
  if (host_join(folder, "*", pattern, sizeof pattern) != 0) return -1;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT
            : error == ERROR_DIRECTORY                                     ? ENOTDIR
                                                                           : EACCES;
    return -1;
  }
  do {
    const char *name = found.cFileName;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    DWORD a = found.dwFileAttributes;
    int kind = HOST_FILE;
    // A junction or a linked folder could lead back up: it is not walked.
    if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0)
      kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? HOST_OTHER : HOST_FOLDER;
    else if ((a & FILE_ATTRIBUTE_DEVICE) != 0)
      kind = HOST_OTHER;
    on_entry(context, name, kind);
  } while (FindNextFileA(search, &found));
  DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    errno = EIO;
    return -1;
  }
  return 0;
}

int host_join(const char *folder, const char *name, char *out, size_t size) {
  size_t length = strlen(folder);
  // The separator the folder is written with already, so that a path the
  // program prints has one kind: "win/x" gives "win/x/name".
  bool slashes = strchr(folder, '/') != nullptr && strchr(folder, '\\') == nullptr;
  const char *separator =
      length > 0 && !is_separator(folder[length - 1]) ? (slashes ? "/" : "\\") : "";
  int n = snprintf(out, size, "%s%s%s", folder, separator, name);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

int host_make_folders(const char *path) {
  char partial[MAX_PATH];
  size_t length = strlen(path);
  if (length >= sizeof partial) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(partial, path, length + 1);
  for (size_t i = 1; i <= length; ++i) {
    if (partial[i] != '/' && partial[i] != '\\' && partial[i] != '\0') continue;
    // "C:" and "C:\" are drives, not folders to make.
    if (partial[i - 1] == ':') continue;
    char kept = partial[i];
    partial[i] = '\0';
    if (_mkdir(partial) != 0 && errno != EEXIST) return -1;
    partial[i] = kept;
  }
  if (host_is_folder(path)) return 0;
  errno = ENOTDIR;
  return -1;
}

int host_rename_new(const char *from, const char *to) {
  // Without MOVEFILE_REPLACE_EXISTING a file at to makes the move fail.
  if (MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH)) return 0;
  DWORD error = GetLastError();
  errno = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST
          : error == ERROR_ACCESS_DENIED                              ? EACCES
          : error == ERROR_FILE_NOT_FOUND                             ? ENOENT
                                                                      : EIO;
  return -1;
}

int host_data_folder(char *out, size_t size) {
  const char *data = getenv("TOLLENBRIX_DATA");
  const char *appdata = getenv("APPDATA");
  int n;
  if (data != nullptr && data[0] != '\0') {
    n = snprintf(out, size, "%s", data);
  } else if (appdata != nullptr && appdata[0] != '\0') {
    n = snprintf(out, size, "%s\\Tollenbrix", appdata);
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
  if (_fullpath(out, path, size) == nullptr) {
    if (errno == 0) errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

size_t host_folder_length(const char *path) {
  size_t length = 0;
  // "C:name" is name in the current folder of drive C.
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (is_separator(path[i])) length = i + 1;
  }
  return length;
}

void host_remove(const char *path) { (void)DeleteFileA(path); }

void host_prepare_process() {
  // Windows ends no program for the size of its files.
}

void host_on_interrupt(void (*cleanup)()) {
  interrupt_notice = nullptr;
  interrupt_cleanup = cleanup;
  (void)SetConsoleCtrlHandler(on_console_event, TRUE);
}

void host_on_interrupt_twice(void (*notice)(int), void (*cleanup)()) {
  host_on_interrupt(cleanup);
  InterlockedExchange(&noticed, 0);
  interrupt_notice = notice;
}

void host_end_by_signal(int /*signal*/) {
  // The status Windows' own handler ends a program with on Ctrl-C.
  (void)fflush(nullptr);
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

bool host_is_terminal(FILE *stream) {
  // _isatty also says yes for NUL and other character devices: only a
  // console has a console mode.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void host_local_time(time_t now, tm *out) { localtime_s(out, &now); }

int host_utc_offset_minutes(time_t /*now*/) {
  // The zone's rule for the moment it is asked, which is now.
  TIME_ZONE_INFORMATION zone;
  DWORD which = GetTimeZoneInformation(&zone);
  long bias = zone.Bias;
  if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  return static_cast<int>(-bias);
}

long long host_now_ms() { return static_cast<long long>(GetTickCount64()); }

void host_sleep_ms(int ms) { Sleep(static_cast<DWORD>(ms)); }

int host_random_bytes(unsigned char *out, size_t size) {
  // The system's generator: no algorithm handle to open or close.
  NTSTATUS got =
      BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (got < 0) {
    errno = EIO;
    return -1;
  }
  return 0;
}

int host_stop_signals(int *out, int max) {
  // The C runtime gives a console's Ctrl-C as SIGINT and Ctrl-Break as SIGBREAK.
  const int signals[] = {SIGINT, SIGTERM, SIGBREAK};
  int n = 0;
  for (int s : signals) {
    if (n < max) out[n++] = s;
  }
  return n;
}
