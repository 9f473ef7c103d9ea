// SPDX-License-Identifier: MIT
// The page's words for the jobs' remedies.
#include "words.h"

std::string page_remedy(const job_remedy &remedy, const std::string &kind) {
  switch (remedy.kind) {
  case REMEDY_REPLACE:
    // Each panel that writes files has its own box for it.
    if (kind == "photos") return ": tick \"Replace pictures of the same names\" to replace it";
    if (kind == "backup") return ": tick \"Replace files that exist\" to replace it";
    return "";
  case REMEDY_KEPT_DAT:
    return std::string(" (a DAT kept: its Remove button under DATs removes it") +
           (remedy.checks ? "; the DAT choice \"none\" checks without DATs)" : ")");
  case REMEDY_LIST_DATS:
    return " (the DATs panel lists them)";
  case REMEDY_PUT_BACK:
    return ": Restore a save with it puts it back";
  case REMEDY_LIST_PORTS:
    return ": choose one of \"The ports there are\" under Port, or plug the reader in and "
           "press Look again";
  case REMEDY_GOOD_CONFIG:
    // The page writes no config.ini: its Port and Rate stand in for what the file holds.
    return ", so the usual port and rate cannot be used: choose a Port and a Rate above";
  default:
    // No control of the page keeps a DAT anyway, writes part of a save or
    // dumps the save alone.
    return "";
  }
}

namespace {

// Returns true when a and b are one name but for the case of ASCII letters.
bool same_name(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
    char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 'a' + 'A') : b[i];
    if (x != y) return false;
  }
  return true;
}

} // namespace

std::string page_port(const std::string &chosen, const std::string &device) {
  if (chosen.empty()) return "the usual port (" + device + ")";
  // "\\.\COM3" is COM3 as Windows knows it.
  std::string plain = chosen.compare(0, 4, "\\\\.\\") == 0 ? chosen.substr(4) : chosen;
  if (same_name(plain, device)) return device;
  bool number = plain.find_first_not_of("0123456789") == std::string::npos;
  return (number ? "port " : "") + plain + " (" + device + " on this computer)";
}
