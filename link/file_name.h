// SPDX-License-Identifier: MIT
// The names of the files a dump is written into and a restore reads,
// built from the cartridge's title.
#ifndef TOLLENBRIX_FILE_NAME_H
#define TOLLENBRIX_FILE_NAME_H

#include <cstddef>
#include <ctime>
#include <string>

// Room for a '_' in front of a 20-character title part and the ".sav" extension.
enum { TITLE_IN_NAME = 20, FILENAME_SIZE = 1 + TITLE_IN_NAME + 4 + 1 };

// Builds into out (size bytes) the file name for a title and an extension
// (".gb", ".sav", or longer): the title's first 20 characters with every
// character that a file name on Windows may not hold made '_', and a '_' in
// front when Windows would take the name for a device.
void name_from_title(const char *title, const char *extension, char *out, size_t size);

// As name_from_title for a longer name than a title (a DAT's game name):
// the whole of text, by the same rules, cut only to fit size.
void name_from_text(const char *text, const char *extension, char *out, size_t size);

// Returns path with ".tag" before its extension: "A.gb" and "bad" give
// "A.bad.gb"; a name without an extension gets ".tag" at its end.
std::string tagged_path(const std::string &path, const char *tag);

// Returns the first name of path tagged stem, stem2, stem3, ... that
// nothing has taken: "A.gb" and "bad" give "A.bad.gb", then "A.bad2.gb".
std::string free_tagged_path(const std::string &path, const char *stem);

// Returns the first name that nothing has taken of path tagged with the
// local date and time of when, as the backups of a save are named:
// "A.sav" gives "A.20261220-093000.sav", then "A.20261220-093000-2.sav".
std::string free_stamped_path(const std::string &path, time_t when);

#endif
