// SPDX-License-Identifier: MIT
// The few services of the operating system that the program needs beyond
// the C library: files that must be regular, dumps put in place whole,
// interruptions, terminals, clocks, randomness, the browser. One file per
// platform (host_posix.cpp, host_win32.cpp; the browser's opener in
// host_browser_*.cpp); no other folder but rs232/ knows the platform.
//
// Errors: a call that can fail returns 0 (or a stream, or a size) when it
// succeeded and -1 (or nullptr) with errno set when it failed. Questions
// answer with a bool and cannot fail. Nothing here prints.
#ifndef TOLLENBRIX_HOST_H
#define TOLLENBRIX_HOST_H

#include <cstddef>
#include <cstdio>
#include <ctime>

// Opens path for reading in binary mode, only when it is a regular file:
// never waits on a FIFO or a device. Returns the stream, or nullptr with
// errno set (EISDIR for a folder, EINVAL for anything else that is not a
// regular file).
FILE *host_open_regular(const char *path);

// Returns the size in bytes of the open file, or -1 when it cannot be told.
long long host_file_size(FILE *stream);

// Moves the open file's position to offset bytes from its start, also past
// 2 GiB. Returns 0, or -1 with errno set.
int host_seek(FILE *stream, long long offset);

// Returns true when something (a file, a folder, ...) is at path.
bool host_exists(const char *path);

// Returns true when path exists and is not a regular file (a folder, a
// FIFO, a device).
bool host_is_irregular(const char *path);

// Creates a new, empty file in the folder of path, for a dump that will
// replace path once it is whole, and writes its name into temp. It never
// follows a link planted at that name, and takes the mode (and the group,
// where the system lets it) of the file at path when there is one, so that
// the replacement keeps them. Returns the stream for writing and reading
// back, or nullptr with errno set.
FILE *host_create_beside(const char *path, char *temp, size_t size);

// Writes the stream's data through to the disk and closes it. Returns 0;
// -1 with errno set when any of it failed (the stream is closed anyway).
int host_commit(FILE *stream);

// Puts the file from in place of to, replacing any file there. Returns 0,
// or -1 with errno set.
int host_replace(const char *from, const char *to);

// Returns true when path is a folder (or a link to one).
bool host_is_folder(const char *path);

// What a folder's entry is.
enum host_entry_kind {
  HOST_FILE,   // a regular file, or a link to one
  HOST_FOLDER, // a folder itself, not a link to one (which could loop)
  HOST_OTHER,  // anything else: a FIFO, a device, a link to a folder or to nothing
};

// Calls on_entry for each entry of the folder but "." and "..", in no
// particular order. Returns 0, or -1 with errno set when the folder cannot
// be read (some entries may have been handed over already).
int host_each_entry(const char *folder, void (*on_entry)(void *context, const char *name, int kind),
                    void *context);

// Writes folder and name joined by the platform's separator (none added
// when folder ends in one; on Windows "/" when the folder is written with
// "/" alone) into out. Returns 0, or -1 (ENAMETOOLONG) when
// it does not fit in size bytes.
int host_join(const char *folder, const char *name, char *out, size_t size);

// Creates the folder and the folders above it that are missing. Returns 0
// (also when it is there already), or -1 with errno set.
int host_make_folders(const char *path);

// Gives the file at from the name to, never replacing a file there.
// Returns 0, or -1 with errno set (EEXIST when to is taken).
int host_rename_new(const char *from, const char *to);

// Writes the program's data folder into out: TOLLENBRIX_DATA when it is
// set; else $XDG_DATA_HOME/tollenbrix or ~/.local/share/tollenbrix (Linux,
// macOS) or %APPDATA%\Tollenbrix (Windows). Returns 0, or -1 with errno set
// (ENOENT when the variables it needs are missing, ENAMETOOLONG).
int host_data_folder(char *out, size_t size);

// Writes path as a full path into out: a relative one joined to the
// folder the program runs in (nothing else changes: the file need not be
// there). Returns 0, or -1 with errno set.
int host_full_path(const char *path, char *out, size_t size);

// Returns the length of the folder part of path, its last separator
// included: 0 for a plain file name.
size_t host_folder_length(const char *path);

// Removes a file. Safe to call while handling an interruption.
void host_remove(const char *path);

// Readies the process for writing files: a write past a file-size limit
// then fails with EFBIG, as on a full disk, instead of ending the program.
void host_prepare_process();

// Has cleanup run when the program is interrupted (Ctrl-C, termination,
// a closed terminal, pipe or console window); the program then ends as the
// interruption would have ended it. cleanup must be safe in a signal handler.
void host_on_interrupt(void (*cleanup)());

// Has the first interruption (Ctrl-C, termination, a closed terminal; a
// console's Ctrl-C or Ctrl-Break) call notice with its signal and let the
// program go on, so that it stops between two steps and keeps what it has;
// a second one, a closed pipe or a closed console window runs cleanup and
// ends the program at once, as host_on_interrupt does. Both must be safe in
// a signal handler.
void host_on_interrupt_twice(void (*notice)(int), void (*cleanup)());

// Ends the program as the interruption signal (as notice was given it)
// would have ended it, once the program has put away what it had.
[[noreturn]] void host_end_by_signal(int signal);

// Returns true when the stream is a terminal (a console).
bool host_is_terminal(FILE *stream);

// Fills out with the local time of now.
void host_local_time(time_t now, tm *out);

// Returns how far the local time is ahead of UTC at now, in minutes.
int host_utc_offset_minutes(time_t now);

// Returns milliseconds on a clock that never jumps.
long long host_now_ms();

// Suspends the program for ms milliseconds.
void host_sleep_ms(int ms);

// Fills out with size bytes from the platform's source of cryptographic
// randomness (the kernel's on Linux and macOS, BCryptGenRandom on
// Windows). Returns 0, or -1 with errno set when the source fails.
int host_random_bytes(unsigned char *out, size_t size);

// Writes into out the signals a server stops on (SIGINT and SIGTERM; on
// Linux and macOS SIGHUP too, a closed terminal), at most max of them.
// Returns how many.
int host_stop_signals(int *out, int max);

// Opens url (or a file's path) in the user's default browser (xdg-open on
// Linux, open on macOS, the shell on Windows) without waiting for the
// browser. Returns 0 once the opener has been started, or -1 with errno set.
int host_open_browser(const char *url);

// Writes into out the folder backups go into by default: the data folder's
// "backups" on Linux and macOS; on Windows Documents\Tollenbrix, which
// Explorer shows, unless TOLLENBRIX_DATA is set or the data folder's
// "backups" is there already (earlier backups stay where they are).
// Returns 0, or -1 with errno set. Nothing is made.
int host_backup_folder(char *out, size_t size);

// Shows folder in the system's file browser without waiting for it.
// Returns 0 once the browser has been started, or -1 with errno set.
int host_open_folder(const char *folder);

// Writes the size bytes of text into a new file that only the user can
// read, named prefix, a random part and suffix: mode 0600 in the user's
// runtime folder ($XDG_RUNTIME_DIR, else $TMPDIR, else /tmp) on Linux and
// macOS, the user's own temporary folder on Windows. Writes its path into
// path. Returns 0, or -1 with errno set, leaving no file behind.
int host_write_private_file(const char *prefix, const char *suffix, const char *text, size_t size,
                            char *path, size_t path_size);

#endif
