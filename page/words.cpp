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
  default:
    // No control of the page keeps a DAT anyway, writes part of a save or
    // dumps the save alone.
    return "";
  }
}
