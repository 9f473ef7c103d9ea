// SPDX-License-Identifier: MIT
// The rows of the page's last verify, kept as their text, deflated.
#include "verify_rows.h"

#include "documents.h"
#include "pack.h"
#include "verify_job.h"

#include <algorithm>
#include <utility>

namespace {

// Returns value's text on one line, as the page's events are: bad UTF-8
// (a file's name) replaced.
std::string compact(const nlohmann::json &value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

void verify_rows::add(const verify_result &result) {
  if (places_.size() % ROWS_A_BLOCK == 0) {
    if (!blocks_.empty()) {
      block &full = blocks_.back();
      full.size = full.text.size();
      if (pack_bytes(full.text, &full.packed)) std::string().swap(full.text);
    }
    blocks_.push_back(block{{}, {}, 0});
  }
  std::string &text = blocks_.back().text;
  place p = {static_cast<uint32_t>(text.size()), 0, 0};
  text += compact(verify_json(result));
  p.split = static_cast<uint32_t>(text.size());
  // An unreadable file has no verdict: its line is the one the verify said.
  text +=
      compact(result.kind == VERIFY_UNREADABLE ? unreadable_line(result) : verdict_line(result));
  p.end = static_cast<uint32_t>(text.size());
  places_.push_back(p);
}

const std::string *verify_rows::text_of(size_t b, std::string *held) const {
  const block &k = blocks_[b];
  if (k.packed.empty()) return &k.text;
  return unpack_bytes(k.packed, k.size, held) ? held : nullptr;
}

bool verify_rows::page(size_t from, size_t count, std::string *out) const {
  size_t begin = std::min(from, places_.size());
  size_t end = begin + std::min(count, places_.size() - begin);
  std::string files = "[", lines = "[", held;
  const std::string *text = nullptr;
  for (size_t i = begin; i < end; ++i) {
    if (text == nullptr || i % ROWS_A_BLOCK == 0) text = text_of(i / ROWS_A_BLOCK, &held);
    if (text == nullptr) return false;
    const place &p = places_[i];
    const char *comma = i > begin ? "," : "";
    files.append(comma).append(*text, p.start, p.split - p.start);
    lines.append(comma).append(*text, p.split, p.end - p.split);
  }
  *out = "{\"files\":" + files + "],\"from\":" + std::to_string(begin) +
         ",\"total\":" + std::to_string(places_.size()) + ",\"verdicts\":" + lines + "]}";
  return true;
}
