// SPDX-License-Identifier: MIT
// What every line shares: how a command goes out.
#include "line.h"

int send_command(reader_line &line, const char *command) {
  // Only what has arrived by now is dropped: a reply still on its way lands
  // after the flush, which is why the header reply is gathered whole.
  line.flush();
  return line.send_text(command);
}
