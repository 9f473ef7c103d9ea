// SPDX-License-Identifier: MIT
// The page: the program's third front end beside the menu and the command
// line, a web page the program serves itself on the loopback, from which
// a collector reads the header, backs up, verifies, restores and keeps
// the DATs. It does what the verbs do through the same jobs (jobs/), and
// shows their results as the same JSON documents.
//
// Safety: it listens on 127.0.0.1 only. Its address carries a launch key
// of 128 bits, which the page's script trades once, within 2 minutes, for
// the session's secret that every request of the API must carry (no
// cookie: those reach every port of the host); the browser is opened on a
// file only the user can read, so no command line shows the key. A
// request without the secret, or with another Host than the page's own,
// is refused (403); a change is a POST with the page's own Origin. No
// stranger's connection or stalled upload can hold the page (server.cpp).
//
// Errors: run_page returns the exit status: 0 after the page's Quit,
// EXIT_USAGE when it cannot listen or find its key (said through the
// output), 128 + N after the signal N stopped it (the job that ran then is
// stopped first, and its port released).
#ifndef TOLLENBRIX_PAGE_H
#define TOLLENBRIX_PAGE_H

#include "job_reader.h"

#include <string>

// What the page is started with.
struct page_options {
  int listen_port;   // the port to listen on, 0 for a free one
  bool open_browser; // the address is opened in the default browser
  port_choice port;  // the reader the page proposes (--port, --baud)
};

// Where the page tells what a front end shows of it in the console.
class page_output {
public:
  virtual ~page_output() = default;
  // The page's address, its launch key in it, to open in a browser: told once.
  virtual void address(const std::string &url) = 0;
  // A line said: a failure, or how the page stopped.
  virtual void said(const std::string &line) = 0;
};

// Serves the page until its Quit, or Ctrl-C or SIGTERM (SIGHUP too on
// Linux and macOS). Returns the exit status.
int run_page(const page_options &options, page_output &output);

#endif
