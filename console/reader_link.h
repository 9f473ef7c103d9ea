// The reader's command words and how they are sent.
#ifndef TOLLENBRIX_READER_LINK_H
#define TOLLENBRIX_READER_LINK_H

#define READER_HEADER "HEADER\n"
#define READER_READROM "READROM\n"
#define READER_READRAM "READRAM\n"
#define READER_WRITERAM "WRITERAM\n"

// Sends a command word to the reader on port cport_nr, after discarding
// whatever an earlier exchange left in the receive queue, so that a late tail
// of one reply never becomes the start of the next.
void send_command(const char *command);

// Suspends the program for ms milliseconds.
void pause_ms(int ms);

#endif
