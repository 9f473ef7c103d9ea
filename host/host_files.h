// SPDX-License-Identifier: MIT
// What each platform's file gives the code that host_common.cpp shares:
// for host/ alone.
//
// Errors: as host.h: 0 or a descriptor when a call worked, -1 with errno
// set when it failed.
#ifndef TOLLENBRIX_HOST_FILES_H
#define TOLLENBRIX_HOST_FILES_H

#include <cstdio>

// Returns this process's id, which keeps two programs' files apart.
unsigned long host_process_id();

// Creates temp, empty, for reading and writing in binary, never through a
// link; on a platform with modes it takes the mode of the regular file at
// path, when there is one. Returns its descriptor, or -1 (nothing is left).
int host_create_file(const char *path, const char *temp);

// Opens a stream on fd, created by host_create_file as temp; when it
// cannot, closes fd and removes temp. Returns the stream or nullptr.
FILE *host_stream_of(int fd, const char *temp);

// Writes what the system holds of stream's file through to the disk, its
// buffer flushed first. Returns 0 or -1.
int host_sync(FILE *stream);

#endif
