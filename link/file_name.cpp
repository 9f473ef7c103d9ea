// SPDX-License-Identifier: MIT
// File names from the title: the same name on every platform, never a
// path out of the folder and never a Windows device.
#include "file_name.h"

#include "host.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Windows opens these names, with any extension and any case, as devices,
// not files. "\xB9\xB2\xB3" are the superscript digits 1, 2 and 3 of the
// Windows ANSI code page.
const char *const device_names[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$", "COM1",    "COM2",    "COM3",    "COM4",
    "COM5", "COM6", "COM7", "COM8", "COM9",   "COM\xB9", "COM\xB2", "COM\xB3", "LPT1",    "LPT2",
    "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",   "LPT8",    "LPT9",    "LPT\xB9", "LPT\xB2", "LPT\xB3",
};

// Returns true when Windows takes name for a device: the part before its
// first dot, spaces at its end ignored, is a device name in any case.
bool names_a_device(const char *name) {
  size_t stem = strcspn(name, ".");
  while (stem > 0 && name[stem - 1] == ' ')
    --stem;
  for (const char *device : device_names) {
    if (strlen(device) != stem) continue;
    size_t i = 0;
    while (i < stem &&
           (name[i] >= 'a' && name[i] <= 'z' ? name[i] - 'a' + 'A' : name[i]) == device[i])
      ++i;
    if (i == stem) return true;
  }
  return false;
}

// Returns c, or '_' when a file name on Windows may not hold it: neither a
// folder, a drive or a stream (/ \ :), nor a wildcard, quote, redirection
// or control byte.
char name_character(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7F || strchr("/\\:<>\"|?*", c) != nullptr) return '_';
  return c;
}

} // namespace

namespace {

// Builds the name of at most most characters of text and extension into out.
void make_name(const char *text, size_t most, const char *extension, char *out, size_t size) {
  std::string name;
  for (size_t i = 0; i < most && text[i] != '\0'; ++i)
    name += name_character(text[i]);
  name += extension;
  snprintf(out, size, "%s%s", names_a_device(name.c_str()) ? "_" : "", name.c_str());
}

} // namespace

void name_from_title(const char *title, const char *extension, char *out, size_t size) {
  make_name(title, TITLE_IN_NAME, extension, out, size);
}

void name_from_text(const char *text, const char *extension, char *out, size_t size) {
  make_name(text, strlen(text), extension, out, size);
}

std::string tagged_path(const std::string &path, const char *tag) {
  size_t folder = host_folder_length(path.c_str());
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < folder || dot == folder) return path + "." + tag;
  return path.substr(0, dot) + "." + tag + path.substr(dot);
}

std::string free_tagged_path(const std::string &path, const char *stem) {
  std::string name = tagged_path(path, stem);
  for (int n = 2; host_exists(name.c_str()); ++n)
    name = tagged_path(path, (stem + std::to_string(n)).c_str());
  return name;
}

std::string free_stamped_path(const std::string &path, time_t when) {
  tm local;
  host_local_time(when, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string name = tagged_path(path, stamp);
  for (int n = 2; host_exists(name.c_str()); ++n)
    name = tagged_path(path, (stamp + ("-" + std::to_string(n))).c_str());
  return name;
}
