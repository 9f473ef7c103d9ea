// Setting any rate of the table, also those without a B-constant.
#ifndef TOLLENBRIX_RS232_POSIX_SPEED_H
#define TOLLENBRIX_RS232_POSIX_SPEED_H

// Sets both directions of the line to baudrate bits per second.
// Returns 0 on success, -1 when the device refuses the rate.
int rs232_set_speed(int fd, int baudrate);

#endif
