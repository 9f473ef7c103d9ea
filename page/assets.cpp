// SPDX-License-Identifier: MIT
// The page's files, looked up by path.
#include "assets.h"

const page_asset *page_find_asset(const std::string &path) {
  std::string wanted = path == "/" ? "/index.html" : path;
  for (size_t i = 0; i < page_asset_count; ++i) {
    if (wanted == page_assets[i].path) return &page_assets[i];
  }
  return nullptr;
}
