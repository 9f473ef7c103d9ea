// SPDX-License-Identifier: MIT
// The page's files (HTML, CSS, JavaScript, written in page/www/), built
// into the program as bytes by page/embed.cmake, so that nothing is
// installed beside it and nothing is fetched at run time.
#ifndef TOLLENBRIX_ASSETS_H
#define TOLLENBRIX_ASSETS_H

#include <cstddef>
#include <string>

struct page_asset {
  const char *path; // as the page asks for it: "/page.js"
  const char *type; // its Content-Type
  const unsigned char *bytes;
  size_t size;
};

// The files, made by the build (page_assets.cpp).
extern const page_asset page_assets[];
extern const size_t page_asset_count;

// Returns the file the path asks for ("/" is "/index.html"), or nullptr.
const page_asset *page_find_asset(const std::string &path);

#endif
