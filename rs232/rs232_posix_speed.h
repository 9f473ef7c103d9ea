// SPDX-License-Identifier: MIT
// Setting any rate of the table, also those without a B-constant.
#ifndef TOLLENBRIX_RS232_POSIX_SPEED_H
#define TOLLENBRIX_RS232_POSIX_SPEED_H

// Sets both directions of the line to baudrate bits per second. Returns
// the rate the driver then runs the line at, as it reads back: baudrate, or
// the driver's own where it took another (the nearest it has, or the rate
// the line had, which the 8250 UART driver keeps for a rate above its
// clock's); baudrate where the platform cannot read it back. Returns -1
// when the device refuses the setting.
int rs232_set_speed(int fd, int baudrate);

#endif
