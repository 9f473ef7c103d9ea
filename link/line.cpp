// SPDX-License-Identifier: MIT
// What every line shares: how a command goes out, and the words of the
// results.
#include "line.h"

#include <cstddef>

namespace {

struct result_word {
  transfer_result result;
  const char *word;
};

// One row a result, in the enum's order.
constexpr result_word result_words[] = {
    {TRANSFER_DONE, "done"},
    {TRANSFER_NO_DATA, "no_data"},
    {TRANSFER_SHORT, "short"},
    {TRANSFER_TOO_LONG, "too_long"},
    {TRANSFER_PORT_READ, "port_read"},
    {TRANSFER_PORT_WRITE, "port_write"},
    {TRANSFER_FILE_CREATE, "file_create"},
    {TRANSFER_FILE_WRITE, "file_write"},
    {TRANSFER_FILE_OPEN, "file_open"},
    {TRANSFER_FILE_READ, "file_read"},
    {TRANSFER_FILE_SHORT, "file_short"},
    {TRANSFER_CANCELLED, "cancelled"},
    {TRANSFER_NOT_QUIET, "not_quiet"},
};

// Returns true when the table holds every result once, each at its own place.
constexpr bool covers_every_result() {
  if (sizeof result_words / sizeof result_words[0] != TRANSFER_RESULTS) return false;
  for (size_t i = 0; i < TRANSFER_RESULTS; ++i) {
    if (static_cast<size_t>(result_words[i].result) != i) return false;
  }
  return true;
}
static_assert(covers_every_result(), "every transfer_result has its word, in the enum's order");

} // namespace

const char *transfer_result_word(transfer_result result) {
  size_t at = static_cast<size_t>(result);
  return at < TRANSFER_RESULTS ? result_words[at].word : "failed";
}

int send_command(reader_line &line, const char *command) {
  // Only what has arrived by now is dropped: a reply still on its way lands
  // after the flush, which is why the header reply is gathered whole.
  line.flush();
  return line.send_text(command);
}
