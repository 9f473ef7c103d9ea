// SPDX-License-Identifier: MIT
// The jobs that help set the program up: the list of ports, and
// config.ini written for the menu.
#include "setup_jobs.h"

#include "host.h"
#include "job_reader.h"
#include "rs232.h"
#include "settings.h"
#include "transfer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char *kind_name(int kind) {
  switch (kind) {
  case RS232_PORT_USB_SERIAL:
    return "USB serial adapter";
  case RS232_PORT_USB_CDC:
    return "USB CDC board";
  default:
    return nullptr;
  }
}

// Adds "; text" (or text, first) to line when text is not empty.
void add(std::string &line, const std::string &text) {
  if (text.empty()) return;
  line += line.empty() ? "" : "; ";
  line += text;
}

} // namespace

std::string port_line(const rs232_port_record &port) {
  std::string line;
  if (port.index >= 0) {
    line = "menu port " + std::to_string(port.index + 1) + " (config.ini index " +
           std::to_string(port.index) + ")";
  } else {
    line = "not one of the menu's ports";
  }
  if (port.set_by[0] != '\0') line += std::string(", set by ") + port.set_by;
  if (const char *kind = kind_name(port.kind)) add(line, kind);
  add(line, port.description);
  add(line, port.usb_id);
  std::string who = port.maker;
  if (port.product[0] != '\0') who += (who.empty() ? "" : " ") + std::string(port.product);
  add(line, who);
  if (port.driver[0] != '\0') add(line, std::string("driver ") + port.driver);
  add(line, port.stable);
  if (!port.present) {
    add(line, "not there now");
  } else if (!port.accessible) {
    std::string why = "you may not open it";
    if (port.advice[0] != '\0') why += std::string(" (") + port.advice + ")";
    add(line, why);
  }
  return std::string(port.name) + ": " + line;
}

ports_outcome run_ports(job_events &events) {
  ports_outcome out = {{}, {}, "", 0};
  std::vector<rs232_port_record> list(RS232_LIST_MAX);
  int count = RS232_ListPorts(list.data(), RS232_LIST_MAX);
  out.ports.assign(list.begin(), list.begin() + (count > 0 ? count : 0));
  // Without the file the menu opens its first port: that is no choice to show.
  bool configured = host_exists(CONFIG_FILE) && !host_is_irregular(CONFIG_FILE);
  settings config = read_config(CONFIG_FILE);
  bool marked = false;
  if (out.ports.empty()) out.lines.push_back("No serial ports found: is the reader plugged in?");
  for (const rs232_port_record &port : out.ports) {
    std::string line = port_line(port);
    if (configured && port.index == config.port) {
      line += "; config.ini's port, at " + std::to_string(config.baud) + " baud";
      marked = true;
      out.config_port = port.name;
      out.config_baud = config.baud;
    }
    out.lines.push_back(line);
  }
  std::string faults = configured ? config_faults(config, true, true) : "";
  if (!faults.empty()) {
    out.lines.push_back(config_remedy(faults, events));
  } else if (configured && !marked) {
    out.lines.push_back(job_text("config.ini points at menu port %d (%s), which is not there now",
                                 config.port + 1, RS232_DeviceName(config.port)));
  }
  return out;
}

namespace {

// Returns the line that says config.ini keeps the index of a port given by
// its device, and what that index opens when no variable names another device.
std::string index_only(int index) {
  char variable[32];
  RS232_PortVariable(index, variable, sizeof variable);
  const char *now = RS232_DeviceName(index);
  const char *plain = RS232_DefaultDeviceName(index);
  if (strcmp(now, plain) != 0) {
    return job_text("config.ini holds the index %d, not the device: COM PORT %d is %s while %s "
                    "names it, else %s",
                    index, index + 1, now, variable, plain);
  }
  return job_text("config.ini holds the index %d, not the device: COM PORT %d is %s unless %s "
                  "names another",
                  index, index + 1, plain, variable);
}

// Writes config.ini for name at baud into out. Returns the exit status.
int write_config(const std::string &name, int baud, config_outcome &out, job_context &context) {
  int index = config_index(name.c_str());
  if (index < 0) {
    // Only a name the other verbs would open is worth passing on to them.
    bool device = RS232_IsPortName(name.c_str());
    bool path = device && name.find('/') != std::string::npos;
    job_say(context,
            job_text("%s: the menu reaches only its sixteen ports (1 to 16, COM1 to "
                     "COM16%s)%s%s",
                     name.c_str(), path ? ", or a device a TOLLENBRIX_COM variable names" : "",
                     device ? "; the other verbs take --port " : "", device ? name.c_str() : ""));
    return EXIT_USAGE;
  }
  if (!RS232_IsBaudrate(baud)) {
    char rates[256];
    RS232_BaudrateList(rates, sizeof rates);
    job_say(context,
            job_text("%d baud: not one of the rates a port can be set to (%s)", baud, rates));
    return EXIT_USAGE;
  }
  char text[32];
  config_text(index, baud, text, sizeof text);
  const char *path = CONFIG_FILE;
  if (host_is_irregular(path)) {
    job_say(context, job_text("cannot write %s: not a regular file", path));
    return EXIT_USAGE;
  }
  transfer_outcome written =
      write_whole_file(path, reinterpret_cast<const unsigned char *>(text), strlen(text));
  if (written.result != TRANSFER_DONE) {
    job_say(context, job_text("cannot write %s: %s", path, strerror(written.error)));
    return EXIT_USAGE;
  }
  // Read back as the menu reads it, to prove it says what was asked.
  settings back = read_config(path);
  if (back.port != index || back.baud != baud) {
    job_say(context, job_text("%s reads back as port %d at %d baud, not port %d at %d", path,
                              back.port + 1, back.baud, index + 1, baud));
    return EXIT_FAILED;
  }
  out.lines.push_back(job_text("%s: the menu opens COM PORT %d (%s) at %d baud", path,
                               back.port + 1, RS232_DeviceName(back.port), back.baud));
  if (menu_port_number(name.c_str()) == 0) out.lines.push_back(index_only(index));
  return EXIT_DONE;
}

} // namespace

int config_index(const char *name) {
  int number = menu_port_number(name);
  if (number > 0) return number - 1;
  // A device path: the menu reaches it only where one of its sixteen names it.
  for (int i = 0; i < RS232_PORT_COUNT; ++i) {
    if (strcmp(RS232_DeviceName(i), name) == 0) return i;
  }
  return -1;
}

void config_text(int index, int baud, char *out, size_t size) {
  // The index fills bytes 0 and 1: a one-digit index takes a line feed
  // after it, so that the rate starts at byte 2. A rate of the table has at
  // most 7 digits, so it and a final line feed fit in bytes 2 to 9.
  snprintf(out, size, index < 10 ? "%d\n%d\n" : "%d%d\n", index, baud);
}

config_outcome run_config(const std::string &name, int baud, job_context &context) {
  config_outcome out = {EXIT_DONE, {}, {}};
  out.status = write_config(name, baud, out, context);
  out.said = context.said;
  return out;
}

std::vector<long> port_rates() {
  char list[256];
  RS232_BaudrateList(list, sizeof list);
  std::vector<long> rates;
  for (const char *at = list; *at != '\0';) {
    char *end = nullptr;
    long rate = strtol(at, &end, 10);
    if (end == at) break;
    rates.push_back(rate);
    at = end;
    while (*at == ',' || *at == ' ')
      ++at;
  }
  return rates;
}
