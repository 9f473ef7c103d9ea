// SPDX-License-Identifier: MIT
// The rows of the page's last verify: each file's object and its verdict
// line, as /api/verify/rows serves them, kept as their JSON text made once
// (on one line, bad UTF-8 replaced), ROWS_A_BLOCK rows to a block, each
// block deflated once it is full (pack.h). A collection of any size costs
// the server a fraction of its rows' text and a few bytes a row.
//
// Errors: a block that zlib cannot deflate is kept as it is; page says
// when a block cannot be inflated again.
#ifndef TOLLENBRIX_VERIFY_ROWS_H
#define TOLLENBRIX_VERIFY_ROWS_H

#include "verify.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The rows of a block: about a page of them, a few hundred KiB of text.
enum { ROWS_A_BLOCK = 1024 };

class verify_rows {
public:
  // Keeps the row of result, after those kept before.
  void add(const verify_result &result);

  size_t size() const { return places_.size(); }

  // Puts the text of the rows from (at most size()) on, count at most, into
  // out: {"files":[OBJECT,...],"from":N,"total":N,"verdicts":[LINE,...]}.
  // Returns false when a block cannot be inflated.
  bool page(size_t from, size_t count, std::string *out) const;

private:
  struct place {
    uint32_t start, split, end; // in its block: the object [start, split), its line [split, end)
  };
  struct block {
    std::vector<unsigned char> packed; // empty: text holds it as it is
    std::string text;
    size_t size; // its text's bytes
  };
  // Returns the text of block b into held, or a reference to its own.
  const std::string *text_of(size_t b, std::string *held) const;

  std::vector<block> blocks_; // the last one is filled, the others deflated
  std::vector<place> places_;
};

#endif
