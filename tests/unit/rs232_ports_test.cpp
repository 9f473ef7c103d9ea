// SPDX-License-Identifier: MIT
// The port listing against a machine laid out in a scratch folder
// (TOLLENBRIX_SYS_ROOT), and the open diagnostics against real processes.
#include "rs232_diagnose.h"
#include "rs232_ports.h"
#include "rs232_ports_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Every variable the listing reads.
void clear_environment() {
  unsetenv("TOLLENBRIX_SYS_ROOT");
  for (int i = 1; i <= 16; ++i)
    unsetenv(("TOLLENBRIX_COM" + std::to_string(i)).c_str());
}

// The group the fake device nodes belong to, as the listing names it.
const gid_t node_gid = 20;

std::string group_name(gid_t gid) {
  const group *g = getgrgid(gid);
  return g != nullptr ? g->gr_name : std::to_string(gid);
}

// A scratch folder standing for "/", with TOLLENBRIX_SYS_ROOT naming it.
class FakeMachine : public ::testing::Test {
protected:
  void SetUp() override {
    clear_environment();
    char pattern[] = "/tmp/tollenbrix-sys-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // A user other than root walks through it in the access test.
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    setenv("TOLLENBRIX_SYS_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    clear_environment();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Writes text and a line end into the file at path (relative to the root).
  void file(const std::string &path, const std::string &text) {
    fs::path full = fs::path(root_) / path;
    fs::create_directories(full.parent_path());
    std::ofstream(full) << text << "\n";
  }
  // Makes path (relative to the root) a symbolic link to target.
  void link(const std::string &path, const std::string &target) {
    fs::path full = fs::path(root_) / path;
    fs::create_directories(full.parent_path());
    fs::create_symlink(target, full);
  }
  // A tty entry as the kernel lays it out: under device (a folder below
  // sys/devices; "" for none) with the device number dev and, when type is
  // not negative, a serial core port's type.
  void tty(const std::string &name, const std::string &device, const char *dev, int type = -1) {
    std::string at =
        "sys/devices/" + (device.empty() ? std::string("virtual") : device) + "/tty/" + name;
    file(at + "/dev", dev);
    if (!device.empty()) link(at + "/device", "../..");
    if (type >= 0) file(at + "/type", std::to_string(type));
    link("sys/class/tty/" + name, "../../" + at.substr(4));
  }
  // The driver (and bus) of the device folder below sys/devices.
  void driver(const std::string &device, const std::string &bus, const std::string &name) {
    link("sys/devices/" + device + "/driver", "/sys/bus/" + bus + "/drivers/" + name);
    link("sys/devices/" + device + "/subsystem", "/sys/bus/" + bus);
  }
  // A USB device's identity; an empty maker is left out, as a CH340 has none.
  void usb(const std::string &device, const char *vendor, const char *product_id, const char *maker,
           const char *product) {
    file("sys/devices/" + device + "/idVendor", vendor);
    file("sys/devices/" + device + "/idProduct", product_id);
    if (maker[0] != '\0') file("sys/devices/" + device + "/manufacturer", maker);
    file("sys/devices/" + device + "/product", product);
  }
  // The device node /dev/name with mode, in the nodes' group.
  void node(const std::string &name, mode_t mode) {
    std::string full = root_ + "/dev/" + name;
    file("dev/" + name, "");
    ASSERT_EQ(chmod(full.c_str(), mode), 0);
    ASSERT_EQ(chown(full.c_str(), static_cast<uid_t>(-1), node_gid), 0);
  }

  // A CH340 adapter, an Arduino, two FTDI adapters, four 8250 ports of which
  // two have a UART (one laid out as newer kernels do, with serial-base
  // between the port and its driver), a ttyS entry without a type, and
  // virtual terminals.
  void lay_machine() {
    const std::string hub = "pci0000:00/0000:00:14.0/usb1/";
    usb(hub + "1-1", "1a86", "7523", "", "USB Serial");
    driver(hub + "1-1/1-1:1.0", "usb", "ch341");
    driver(hub + "1-1/1-1:1.0/ttyUSB0", "usb-serial", "ch341-uart");
    tty("ttyUSB0", hub + "1-1/1-1:1.0/ttyUSB0", "188:0");
    link("dev/serial/by-id/usb-1a86_USB_Serial-if00-port0", "../../ttyUSB0");
    node("ttyUSB0", 0660);

    usb(hub + "1-2", "2341", "0043", "Arduino (www.arduino.cc)", "Arduino Uno");
    driver(hub + "1-2/1-2:1.0", "usb", "cdc_acm");
    tty("ttyACM0", hub + "1-2/1-2:1.0", "166:0");
    // Of two links to one device, the first by name.
    link("dev/serial/by-id/usb-Arduino_Uno_7583-if00", "../../ttyACM0");
    link("dev/serial/by-id/usb-Arduino_Uno_7583-if01", "../../ttyACM0");
    link("dev/serial/by-id/usb-gone-if00", "../../ttyACM5");
    node("ttyACM0", 0666);

    usb(hub + "1-3", "0403", "6001", "FTDI", "FT232R USB UART");
    driver(hub + "1-3/1-3:1.0/ttyUSB2", "usb-serial", "ftdi_sio");
    tty("ttyUSB2", hub + "1-3/1-3:1.0/ttyUSB2", "188:2");
    node("ttyUSB2", 0660);
    usb(hub + "1-4", "0403", "6015", "FTDI", "FT231X USB UART");
    driver(hub + "1-4/1-4:1.0/ttyUSB10", "usb-serial", "ftdi_sio");
    // The number of /dev/null, so that an override can name it by number.
    tty("ttyUSB10", hub + "1-4/1-4:1.0/ttyUSB10", "1:3");
    node("ttyUSB10", 0660);

    // Placeholders: the 8250 driver registers them with no UART behind.
    driver("platform/serial8250", "platform", "serial8250");
    tty("ttyS1", "platform/serial8250", "4:65", 0);
    driver("platform/serial8250/serial8250:0", "serial-base", "ctrl");
    driver("platform/serial8250/serial8250:0/serial8250:0.3", "serial-base", "port");
    tty("ttyS3", "platform/serial8250/serial8250:0/serial8250:0.3", "4:67", 0);
    node("ttyS1", 0660);
    node("ttyS3", 0660);

    // Real UARTs (type 4 is a 16550A); ttyS2 has no node in /dev.
    driver("pnp0/00:02", "pnp", "serial");
    tty("ttyS2", "pnp0/00:02", "4:66", 4);
    driver("pnp0/00:04", "pnp", "serial");
    driver("pnp0/00:04/00:04:0", "serial-base", "ctrl");
    driver("pnp0/00:04/00:04:0/00:04:0.0", "serial-base", "port");
    tty("ttyS4", "pnp0/00:04/00:04:0/00:04:0.0", "4:68", 4);
    node("ttyS4", 0660);

    // A ttyS entry without a type cannot be told from a placeholder.
    tty("ttyS5", "platform/serial8250", "4:69");
    tty("tty0", "", "4:0");
    tty("console", "", "5:1");
  }

  // Lists the ports, at most max of them.
  std::vector<rs232_port_record> list(int max = RS232_LIST_MAX) {
    std::vector<rs232_port_record> records(static_cast<size_t>(max));
    int n = RS232_ListPorts(records.data(), max);
    records.resize(static_cast<size_t>(n < 0 ? 0 : n));
    return records;
  }

  std::string root_;
};

struct expected_port {
  const char *name;
  int index;
  const char *stable;
  const char *usb_id;
  const char *maker;
  const char *product;
  const char *driver;
  int kind;
  bool present;
};

TEST_F(FakeMachine, ListsThePortsWithWhatSysfsKnows) {
  lay_machine();
  const expected_port expected[] = {
      {"/dev/ttyACM0", 8, "/dev/serial/by-id/usb-Arduino_Uno_7583-if00", "2341:0043",
       "Arduino (www.arduino.cc)", "Arduino Uno", "cdc_acm", RS232_PORT_USB_CDC, 1},
      {"/dev/ttyS2", -1, "", "", "", "", "serial", RS232_PORT_OTHER, 0},
      {"/dev/ttyS4", -1, "", "", "", "", "serial", RS232_PORT_OTHER, 1},
      {"/dev/ttyUSB0", 0, "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0", "1a86:7523", "",
       "USB Serial", "ch341-uart", RS232_PORT_USB_SERIAL, 1},
      {"/dev/ttyUSB2", 2, "", "0403:6001", "FTDI", "FT232R USB UART", "ftdi_sio",
       RS232_PORT_USB_SERIAL, 1},
      {"/dev/ttyUSB10", -1, "", "0403:6015", "FTDI", "FT231X USB UART", "ftdi_sio",
       RS232_PORT_USB_SERIAL, 1},
  };
  std::vector<rs232_port_record> got = list();
  ASSERT_EQ(got.size(), std::size(expected));
  for (size_t i = 0; i < got.size(); ++i) {
    const expected_port &e = expected[i];
    const rs232_port_record &r = got[i];
    SCOPED_TRACE(e.name);
    EXPECT_STREQ(r.name, e.name);
    EXPECT_EQ(r.index, e.index);
    EXPECT_STREQ(r.set_by, "");
    EXPECT_STREQ(r.stable, e.stable);
    EXPECT_STREQ(r.usb_id, e.usb_id);
    EXPECT_STREQ(r.maker, e.maker);
    EXPECT_STREQ(r.product, e.product);
    EXPECT_STREQ(r.driver, e.driver);
    EXPECT_STREQ(r.description, "");
    EXPECT_EQ(r.kind, e.kind);
    EXPECT_EQ(r.present, e.present);
    // Root may open whatever is there.
    EXPECT_EQ(r.accessible, e.present);
    EXPECT_EQ(r.group, e.present ? group_name(node_gid) : std::string());
  }
}

TEST_F(FakeMachine, NoSysfsNoPorts) {
  EXPECT_TRUE(list().empty());
  rs232_port_record one;
  EXPECT_EQ(RS232_ListPorts(nullptr, 4), 0);
  EXPECT_EQ(RS232_ListPorts(&one, 0), 0);
}

// A pseudo-terminal, standing for a device the system does not list.
struct pty {
  pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) path = ptsname(master);
  }
  ~pty() {
    if (master >= 0) close(master);
  }
  int master;
  std::string path;
};

struct override_case {
  const char *what;
  std::vector<std::pair<const char *, const char *>> environment; // "PTY": the pseudo-terminal
  std::vector<std::pair<const char *, int>> indexes;              // name ("PTY"), index
  std::vector<const char *> set_by;                               // in the same order
};

TEST_F(FakeMachine, OverridesGiveTheirIndex) {
  lay_machine();
  pty terminal;
  ASSERT_FALSE(terminal.path.empty());
  const char *nowhere = "/nonexistent/ttyUSB9";
  const override_case cases[] = {
      {"none: the default table",
       {},
       {{"/dev/ttyACM0", 8},
        {"/dev/ttyS2", -1},
        {"/dev/ttyS4", -1},
        {"/dev/ttyUSB0", 0},
        {"/dev/ttyUSB2", 2},
        {"/dev/ttyUSB10", -1}},
       {"", "", "", "", "", ""}},
      {"a pseudo-terminal, which sysfs does not list",
       {{"TOLLENBRIX_COM5", "PTY"}},
       {{"PTY", 4},
        {"/dev/ttyACM0", 8},
        {"/dev/ttyS2", -1},
        {"/dev/ttyS4", -1},
        {"/dev/ttyUSB0", 0},
        {"/dev/ttyUSB2", 2},
        {"/dev/ttyUSB10", -1}},
       {"TOLLENBRIX_COM5", "", "", "", "", "", ""}},
      {"a listed device by name takes the slot from the table's",
       {{"TOLLENBRIX_COM1", "/dev/ttyACM0"}},
       {{"/dev/ttyACM0", 0},
        {"/dev/ttyS2", -1},
        {"/dev/ttyS4", -1},
        {"/dev/ttyUSB0", -1},
        {"/dev/ttyUSB2", 2},
        {"/dev/ttyUSB10", -1}},
       {"TOLLENBRIX_COM1", "", "", "", "", ""}},
      {"by its stable link, before its table index",
       {{"TOLLENBRIX_COM2", "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0"}},
       {{"/dev/ttyACM0", 8},
        {"/dev/ttyS2", -1},
        {"/dev/ttyS4", -1},
        {"/dev/ttyUSB0", 1},
        {"/dev/ttyUSB2", 2},
        {"/dev/ttyUSB10", -1}},
       {"", "", "", "TOLLENBRIX_COM2", "", ""}},
      {"by its device number, through another path",
       {{"TOLLENBRIX_COM3", "/dev/null"}},
       {{"/dev/ttyACM0", 8},
        {"/dev/ttyS2", -1},
        {"/dev/ttyS4", -1},
        {"/dev/ttyUSB0", 0},
        {"/dev/ttyUSB2", -1},
        {"/dev/ttyUSB10", 2}},
       {"", "", "", "", "", "TOLLENBRIX_COM3"}},
      {"a path with nothing there is still shown",
       {{"TOLLENBRIX_COM16", nowhere}},
       {{"/dev/ttyACM0", 8},
        {"/dev/ttyS2", -1},
        {"/dev/ttyS4", -1},
        {"/dev/ttyUSB0", 0},
        {"/dev/ttyUSB2", 2},
        {"/dev/ttyUSB10", -1},
        {nowhere, 15}},
       {"", "", "", "", "", "", "TOLLENBRIX_COM16"}},
      {"an empty variable is no override",
       {{"TOLLENBRIX_COM1", ""}},
       {{"/dev/ttyACM0", 8},
        {"/dev/ttyS2", -1},
        {"/dev/ttyS4", -1},
        {"/dev/ttyUSB0", 0},
        {"/dev/ttyUSB2", 2},
        {"/dev/ttyUSB10", -1}},
       {"", "", "", "", "", ""}},
      {"two naming one device: the first",
       {{"TOLLENBRIX_COM7", "PTY"},
        {"TOLLENBRIX_COM6", "PTY"},
        {"TOLLENBRIX_COM12", "/dev/ttyUSB2"},
        {"TOLLENBRIX_COM11", "/dev/ttyUSB2"}},
       {{"PTY", 5},
        {"/dev/ttyACM0", 8},
        {"/dev/ttyS2", -1},
        {"/dev/ttyS4", -1},
        {"/dev/ttyUSB0", 0},
        {"/dev/ttyUSB2", 10},
        {"/dev/ttyUSB10", -1}},
       {"TOLLENBRIX_COM6", "", "", "", "", "TOLLENBRIX_COM11", ""}},
  };
  for (const override_case &c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 1; i <= 16; ++i)
      unsetenv(("TOLLENBRIX_COM" + std::to_string(i)).c_str());
    for (const auto &[variable, value] : c.environment) {
      setenv(variable, strcmp(value, "PTY") == 0 ? terminal.path.c_str() : value, 1);
    }
    std::vector<rs232_port_record> got = list();
    ASSERT_EQ(got.size(), c.indexes.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const char *name = c.indexes[i].first;
      EXPECT_EQ(got[i].name, strcmp(name, "PTY") == 0 ? terminal.path : std::string(name));
      EXPECT_EQ(got[i].index, c.indexes[i].second) << got[i].name;
      EXPECT_STREQ(got[i].set_by, c.set_by[i]) << got[i].name;
      if (strcmp(name, "PTY") == 0) {
        EXPECT_EQ(got[i].present, 1);
        EXPECT_EQ(got[i].accessible, 1);
        EXPECT_EQ(got[i].kind, RS232_PORT_OTHER);
      }
      if (name == nowhere) {
        EXPECT_EQ(got[i].present, 0);
        EXPECT_EQ(got[i].accessible, 0);
        EXPECT_STREQ(got[i].group, "");
      }
    }
  }
}

TEST_F(FakeMachine, AFullListKeepsWhatTheMenuReaches) {
  // Reachable USB ports (ttyACM0, ttyUSB0, ttyUSB2) first, then unreachable
  // USB (ttyUSB10), then the rest, each in name order.
  lay_machine();
  const std::pair<int, std::vector<std::string>> cases[] = {
      {1, {"/dev/ttyACM0"}},
      {2, {"/dev/ttyACM0", "/dev/ttyUSB0"}},
      {4, {"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB2", "/dev/ttyUSB10"}},
      {5, {"/dev/ttyACM0", "/dev/ttyS2", "/dev/ttyUSB0", "/dev/ttyUSB2", "/dev/ttyUSB10"}},
  };
  for (const auto &[max, names] : cases) {
    // One record more than allowed, to show that none is written past max.
    std::vector<rs232_port_record> records(static_cast<size_t>(max) + 1);
    rs232_copy_field(records.back().name, sizeof records.back().name, "untouched");
    int n = RS232_ListPorts(records.data(), max);
    ASSERT_EQ(n, max);
    std::vector<std::string> got;
    for (int i = 0; i < n; ++i)
      got.push_back(records[static_cast<size_t>(i)].name);
    EXPECT_EQ(got, names) << max;
    EXPECT_STREQ(records.back().name, "untouched") << max;
  }
}

TEST_F(FakeMachine, AccessAsAnotherUser) {
  lay_machine();
  // ttyUSB0 is the nodes' group's only; ttyACM0 is everybody's.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    std::string said;
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
      said = "cannot become nobody";
    } else {
      rs232_port_record records[RS232_LIST_MAX];
      int n = RS232_ListPorts(records, RS232_LIST_MAX);
      for (int i = 0; i < n; ++i) {
        said += std::string(records[i].name) + " " + std::to_string(records[i].present) +
                std::to_string(records[i].accessible) + "\n";
      }
    }
    ssize_t written = write(report[1], said.data(), said.size());
    _exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }
  close(report[1]);
  std::string heard;
  char buf[4096];
  ssize_t n;
  while ((n = read(report[0], buf, sizeof buf)) > 0)
    heard.append(buf, static_cast<size_t>(n));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  if (heard == "cannot become nobody") GTEST_SKIP() << heard;
  EXPECT_EQ(heard, "/dev/ttyACM0 11\n"
                   "/dev/ttyS2 00\n"
                   "/dev/ttyS4 10\n"
                   "/dev/ttyUSB0 10\n"
                   "/dev/ttyUSB2 10\n"
                   "/dev/ttyUSB10 10\n");
}

struct brltty_case {
  const char *file; // nullptr: an empty machine
  bool present;
};

TEST_F(FakeMachine, BrlttyByItsProgramOrItsUdevRule) {
  const brltty_case cases[] = {
      {nullptr, 0},
      {"usr/bin/brltty", 1},
      {"usr/sbin/brltty", 1},
      {"bin/brltty", 1},
      {"sbin/brltty", 1},
      {"usr/lib/udev/rules.d/85-brltty.rules", 1},
      {"lib/udev/rules.d/85-brltty.rules", 1},
      {"usr/lib/udev/rules.d/60-serial.rules", 0},
      {"etc/brltty.conf", 0},
      {"usr/local/bin/brltty", 0},
  };
  for (const brltty_case &c : cases) {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    fs::create_directories(root_);
    if (c.file != nullptr) file(c.file, "");
    EXPECT_EQ(rs232_brltty_present(), c.present) << (c.file != nullptr ? c.file : "nothing");
  }
}

// Processes that hold a pseudo-terminal's far end open, started and ended by the test.
class Holders : public ::testing::Test {
protected:
  void TearDown() override {
    for (pid_t child : children_) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }

  // Starts sleep, run as program (a path, or a name to look up) and called
  // argv0 (comm when null), holding path open. Returns its pid once it runs
  // under the name comm, else -1.
  pid_t hold(const std::string &path, const char *program = "sleep", const char *comm = "sleep",
             const char *argv0 = nullptr) {
    pid_t child = fork();
    if (child == 0) {
      int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
      if (fd < 0) _exit(126);
      execlp(program, argv0 != nullptr ? argv0 : comm, "60", static_cast<char *>(nullptr));
      _exit(127);
    }
    if (child < 0) return -1;
    children_.push_back(child);
    // Generous: CI may run on two busy cores.
    std::string comm_path = "/proc/" + std::to_string(child) + "/comm";
    for (int tries = 0; tries < 2000; ++tries) {
      std::string running;
      std::ifstream comm_file(comm_path);
      std::getline(comm_file, running);
      if (running == comm) return child;
      usleep(10000);
    }
    return -1;
  }

  std::vector<pid_t> children_;
};

TEST_F(Holders, OthersByTheirCommandLinesAndPidsNeverTheCaller) {
  pty terminal;
  ASSERT_FALSE(terminal.path.empty());
  // The caller itself holds the far end too.
  int own = open(terminal.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(own, 0);
  char out[256];
  EXPECT_EQ(rs232_port_holders(terminal.path.c_str(), out, sizeof out), 0);
  EXPECT_STREQ(out, "");

  pid_t first = hold(terminal.path);
  ASSERT_GT(first, 0);
  std::string one = "sleep 60 (pid " + std::to_string(first) + ")";
  EXPECT_EQ(rs232_port_holders(terminal.path.c_str(), out, sizeof out), 1);
  EXPECT_EQ(out, one);

  // Found by the device it is, not by the path it was named by.
  std::string alias = "/tmp/tollenbrix-alias-" + std::to_string(getpid());
  ASSERT_EQ(symlink(terminal.path.c_str(), alias.c_str()), 0);
  EXPECT_EQ(rs232_port_holders(alias.c_str(), out, sizeof out), 1);
  EXPECT_EQ(out, one);
  unlink(alias.c_str());
  // Or by a second node of the same device, where this user may make one.
  struct stat device;
  ASSERT_EQ(stat(terminal.path.c_str(), &device), 0);
  if (mknod(alias.c_str(), S_IFCHR | 0600, device.st_rdev) == 0) {
    EXPECT_EQ(rs232_port_holders(alias.c_str(), out, sizeof out), 1);
    EXPECT_EQ(out, one);
    unlink(alias.c_str());
  }

  // Under a shorter name, which would fit where the first did not.
  const char *sleep_program = access("/usr/bin/sleep", X_OK) == 0 ? "/usr/bin/sleep" : "/bin/sleep";
  char folder[] = "/tmp/tollenbrix-holder-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string short_name = std::string(folder) + "/z";
  ASSERT_EQ(symlink(sleep_program, short_name.c_str()), 0);
  pid_t second = hold(terminal.path, short_name.c_str(), "z");
  unlink(short_name.c_str());
  rmdir(folder);
  ASSERT_GT(second, 0);
  std::string two = "z 60 (pid " + std::to_string(second) + ")";
  EXPECT_EQ(rs232_port_holders(terminal.path.c_str(), out, sizeof out), 2);
  std::string both = out;
  EXPECT_TRUE(both == one + ", " + two || both == two + ", " + one) << both;

  // Only whole entries, but every holder counted.
  std::string head = both.substr(0, both.find(", "));
  const std::pair<size_t, std::string> cuts[] = {
      {head.size() + 1, head}, {head.size(), ""}, {both.size(), head}, {both.size() + 1, both}};
  for (const auto &[size, written] : cuts) {
    std::vector<char> small(size + 1, 'x');
    EXPECT_EQ(rs232_port_holders(terminal.path.c_str(), small.data(), size), 2) << size;
    EXPECT_EQ(std::string(small.data()), written) << size;
  }
  EXPECT_EQ(rs232_port_holders(terminal.path.c_str(), nullptr, 0), 2);
  close(own);
}

TEST_F(Holders, CommandLinesOnOneLineAndCutToFit) {
  pty terminal;
  ASSERT_FALSE(terminal.path.empty());
  // A control character would break the message's line; a huge command line, its length.
  const struct {
    std::string argv0, shown;
  } cases[] = {
      {"tab\there\nand\x7f", "tab?here?and? 60"},
      {std::string(1500, 'a'), std::string(1020, 'a') + "..."},
      {std::string(1020, 'b'), std::string(1020, 'b') + " 60"},
  };
  for (const auto &c : cases) {
    pid_t holder = hold(terminal.path, "sleep", "sleep", c.argv0.c_str());
    ASSERT_GT(holder, 0);
    char out[4096];
    EXPECT_EQ(rs232_port_holders(terminal.path.c_str(), out, sizeof out), 1);
    EXPECT_EQ(out, c.shown + " (pid " + std::to_string(holder) + ")");
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    children_.pop_back();
  }
}

TEST_F(Holders, NothingForADeviceThatIsNotThere) {
  char out[64] = "stale";
  EXPECT_EQ(rs232_port_holders("/nonexistent/ttyUSB0", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

struct order_case {
  const char *a;
  const char *b;
  int sign;
};

TEST(Rs232NameOrder, DigitRunsByValue) {
  const order_case cases[] = {
      {"COM2", "COM10", -1},
      {"COM9", "COM10", -1},
      {"/dev/ttyUSB2", "/dev/ttyUSB10", -1},
      {"/dev/ttyUSB10", "/dev/ttyUSB10", 0},
      {"/dev/ttyACM10", "/dev/ttyUSB0", -1},
      {"/dev/ttyUSB", "/dev/ttyUSB0", -1},
      {"x100", "x99", 1},
      {"a1b10", "a1b9", 1},
      {"ttyS007", "ttyS8", -1},
      {"n18446744073709551617", "n18446744073709551616", 1},
      {"n99999999999999999999", "n100000000000000000000", -1},
  };
  for (const order_case &c : cases) {
    int got = rs232_name_order(c.a, c.b);
    int reverse = rs232_name_order(c.b, c.a);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " " << c.b;
    EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign) << c.b << " " << c.a;
  }
  // Equal by value, yet two names: still one order, both ways round.
  EXPECT_NE(rs232_name_order("ttyS01", "ttyS1"), 0);
  EXPECT_EQ(rs232_name_order("ttyS01", "ttyS1") > 0, rs232_name_order("ttyS1", "ttyS01") < 0);
}

} // namespace
