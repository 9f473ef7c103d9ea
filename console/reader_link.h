// The reader's command words and how they are sent.
#ifndef TOLLENBRIX_READER_LINK_H
#define TOLLENBRIX_READER_LINK_H

#define READER_HEADER "HEADER\n"
#define READER_READROM "READROM\n"
#define READER_READRAM "READRAM\n"
#define READER_WRITERAM "WRITERAM\n"

// How long a poll that found nothing waits for the line before it counts
// as empty. The header reply and the dumps give up after 50 empty polls in
// a row, the first of which does not wait: about 2.45 s of silence.
enum { READER_POLL_WAIT_MS = 50, READER_SILENT_POLLS = 50 };

// Sends a command word to the reader on port cport_nr, after discarding
// whatever an earlier exchange left in the receive queue. Returns 0 when
// it went out, 1 when it did not.
int send_command(const char *command);

// Suspends the program for ms milliseconds.
void pause_ms(int ms);

// Whether port cport_nr is open now, so that an interruption closes it.
extern volatile bool port_open;

// Takes the port cport_nr, just opened, into use: an interruption from now
// on releases it, and the first command waits the two seconds a reader that
// resets when its port opens needs before it listens.
void link_opened();

// Closes port cport_nr, when it is open.
void link_closed();

// Closes what an interruption must not leave behind: the file of a dump
// under way and the port. Safe in a signal handler.
void release_on_interrupt();

#endif
