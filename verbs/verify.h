// The verify check: proof that a dump is good, from its header, its
// digests and, when given one, a No-Intro DAT.
#ifndef TOLLENBRIX_VERIFY_H
#define TOLLENBRIX_VERIFY_H

#include <cstddef>
#include <cstdio>

// Reads the whole regular file at path (never a FIFO or a device, which
// could hold the program up) into a buffer of its own, to be freed. Returns
// 0, or -1 with errno set (EINVAL: not a regular file) and nothing to free.
int read_whole_file(const char *path, unsigned char **data, size_t *size);

// Returns the words for the errno of a failed read_whole_file: "not a
// regular file" for EINVAL, else the system's.
const char *read_error_text(int err);

// Checks the files and prints a block of lines for each on stdout, an empty
// line between blocks. dat_path is a No-Intro DAT, or null for none; it is
// read and checked before any file. Returns the exit status, the worst over
// the files: 0 all good, 1 some check failed (doubtful or bad), 2 a file or
// the DAT could not be read, or the DAT could not be parsed. Each failure is
// one line "tollenbrix: <what failed>: <why>" on stderr.
int verify_files(const char *const *paths, int count, const char *dat_path);

// Checks one image already in memory and prints its block to out (without an
// empty line after it). display_name heads the block and tells a save file
// (".sav", any case) from a ROM; dat_text is the DAT's text, or null for none.
// Returns 0 for a good dump or a file not checked as a ROM (which never looks
// at the DAT), 1 for a doubtful or bad dump, 2 (one line on stderr, nothing
// on out) when the DAT cannot be parsed or the SHA-1 cannot be computed.
int verify_rom(const char *display_name, const unsigned char *data, size_t size,
               const char *dat_text, size_t dat_size, FILE *out);

// Prints the block of the file at path as a save file's (its size and
// digests), whatever its name. Returns 0, or 2 after a line on stderr when it
// cannot be read.
int verify_save_file(const char *path);

#endif
