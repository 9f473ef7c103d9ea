// SPDX-License-Identifier: MIT
// The jobs that help set the program up: which port is the reader on (the
// list of ports), and config.ini written for the menu.
//
// Errors: as every job (job.h).
#ifndef TOLLENBRIX_SETUP_JOBS_H
#define TOLLENBRIX_SETUP_JOBS_H

#include "job.h"
#include "rs232_ports.h"

#include <cstddef>
#include <string>
#include <vector>

// The ports there are, and which of them the menu reaches.
struct ports_outcome {
  std::vector<rs232_port_record> ports;
  std::vector<std::string> lines; // the list as shown: a line a port, then what config.ini says
  std::string config_port;        // the port of the list config.ini names, "" for none
  int config_baud;                // its rate, when config_port names one
};

// Lists the serial ports, marking config.ini's; a config.ini that names a
// port not there, or holds what the menu cannot use, is said last, its
// remedy in the words of events.
ports_outcome run_ports(job_events &events);

// Returns the line the list shows for a port.
std::string port_line(const rs232_port_record &port);

// Returns the menu's index (0 to 15) that reaches the port called name
// (a number 1 to 16, "COMn", or a device one of the sixteen names), or -1.
int config_index(const char *name);

// Writes into out the bytes of a config.ini that holds index and baud.
void config_text(int index, int baud, char *out, size_t size);

// What writing config.ini did.
struct config_outcome {
  int status;
  std::vector<std::string> said;
  std::vector<std::string> lines; // what the menu will open, read back from the file
};

// Writes config.ini in this folder, so that the menu opens the port name
// at baud, and reads it back as the menu reads it.
config_outcome run_config(const std::string &name, int baud, job_context &context);

// Returns the rates a port can be set to, from the serial layer's table, lowest first.
std::vector<long> port_rates();

#endif
