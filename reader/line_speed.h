// SPDX-License-Identifier: MIT
#ifndef TOLLENBRIX_READER_LINE_SPEED_H
#define TOLLENBRIX_READER_LINE_SPEED_H

// Returns the rate the line sends at, in bits per second, and stores the rate
// it receives at into *input; -1 for both when they cannot be read.
long line_speed(int fd, long *input);

#endif
