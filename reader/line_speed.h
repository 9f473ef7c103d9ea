#ifndef TOLLENBRIX_READER_LINE_SPEED_H
#define TOLLENBRIX_READER_LINE_SPEED_H

// Returns the rate the line is set to, in bits per second, or -1 when it
// cannot be read.
long line_speed(int fd);

#endif
