// SPDX-License-Identifier: MIT
// The POSIX serial port layer on a pseudo-terminal.
#include "rs232.h"
#include "rs232_port.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

const int port = 5; // any index: the variable below names its device

// Returns the descriptor of this process that is open on path, or -1.
int descriptor_on(const std::string &path) {
  DIR *fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  int found = -1;
  while (dirent *entry = readdir(fds)) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) found = atoi(entry->d_name);
  }
  closedir(fds);
  return found;
}

// A pseudo-terminal whose far end the test holds, with TOLLENBRIX_COM6 naming it.
class Rs232Posix : public ::testing::Test {
protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    path_ = ptsname(master_);
    setenv("TOLLENBRIX_COM6", path_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TOLLENBRIX_COM6");
    close(master_);
    rs232_stall_ms = 10000;
  }

  // Fills the line towards the far end, which reads nothing, until a write
  // would wait.
  void fill_line() {
    int fd = open(path_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> lots(4096, 0xA5);
    // The kernel moves bytes along behind the writes for a moment: full is
    // when a round after a pause takes nothing more.
    for (bool took = true; took;) {
      took = false;
      while (write(fd, lots.data(), lots.size()) > 0 || write(fd, lots.data(), 1) > 0)
        took = true;
      usleep(50000);
    }
    close(fd);
  }

  // Reads from the far end until count bytes came or a second passed.
  std::vector<unsigned char> far_read(size_t count) {
    std::vector<unsigned char> got;
    unsigned char buf[4096];
    while (got.size() < count) {
      pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) break;
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }

  // Polls the port until count bytes came or a second passed.
  std::vector<unsigned char> near_read(size_t count) {
    std::vector<unsigned char> got;
    unsigned char buf[4096];
    for (int tries = 0; got.size() < count && tries < 200; ++tries) {
      int n = RS232_PollComport(port, buf, sizeof buf);
      if (n == 0) usleep(5000);
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }

  // Puts one end of a new socket pair in place of the serial layer's
  // descriptor on the line, to stand in for a device that no
  // pseudo-terminal can play. Returns the far end, or -1.
  int stand_in_socket() {
    int fd = descriptor_on(path_);
    int pair[2];
    if (fd < 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return -1;
    int placed = dup2(pair[0], fd);
    close(pair[0]);
    return placed == fd ? pair[1] : -1;
  }

  int master_ = -1;
  std::string path_;
};

TEST_F(Rs232Posix, EveryByteValuePassesBothWaysUnchanged) {
  ASSERT_EQ(RS232_OpenComport(port, 57600), 0);
  std::vector<unsigned char> all;
  for (int round = 0; round < 4; ++round) {
    for (int b = 0; b < 256; ++b)
      all.push_back(static_cast<unsigned char>(b));
  }
  EXPECT_EQ(RS232_SendBuf(port, all.data(), static_cast<int>(all.size())),
            static_cast<int>(all.size()));
  EXPECT_EQ(far_read(all.size()), all);

  ASSERT_EQ(write(master_, all.data(), all.size()), static_cast<ssize_t>(all.size()));
  EXPECT_EQ(near_read(all.size()), all);
  RS232_CloseComport(port);
}

TEST_F(Rs232Posix, TheLineIsRaw8N1WithoutFlowControl) {
  // A port keeps the modes the program before left it in, so the modes that
  // change, hold back or stall the bytes of a real port are on first (all but
  // parity and character size, which a pseudo-terminal refuses). The
  // pseudo-terminal carries out only some of them, which the scenarios show
  // on the line; here every one is read back.
  int line = open(path_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(line, 0);
  termios worn;
  ASSERT_EQ(tcgetattr(line, &worn), 0);
  worn.c_iflag |=
      IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK;
  worn.c_oflag |= OPOST;
  worn.c_lflag |= ECHO | ECHONL | ICANON | ISIG | IEXTEN;
  worn.c_cflag |= CSTOPB | CRTSCTS;
  worn.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
  worn.c_cc[VMIN] = 5;
  worn.c_cc[VTIME] = 7;
  ASSERT_EQ(tcsetattr(line, TCSANOW, &worn), 0);
  ASSERT_EQ(RS232_OpenComport(port, 57600), 0);
  termios raw;
  ASSERT_EQ(tcgetattr(line, &raw), 0);
  const struct {
    const char *name;
    tcflag_t field, mask, want;
  } modes[] = {
      {"IGNBRK", raw.c_iflag, IGNBRK, 0},      {"BRKINT", raw.c_iflag, BRKINT, 0},
      {"PARMRK", raw.c_iflag, PARMRK, 0},      {"ISTRIP", raw.c_iflag, ISTRIP, 0},
      {"INLCR", raw.c_iflag, INLCR, 0},        {"IGNCR", raw.c_iflag, IGNCR, 0},
      {"ICRNL", raw.c_iflag, ICRNL, 0},        {"IXON", raw.c_iflag, IXON, 0},
      {"IXOFF", raw.c_iflag, IXOFF, 0},        {"IXANY", raw.c_iflag, IXANY, 0},
      {"INPCK", raw.c_iflag, INPCK, 0},        {"OPOST", raw.c_oflag, OPOST, 0},
      {"ECHO", raw.c_lflag, ECHO, 0},          {"ECHONL", raw.c_lflag, ECHONL, 0},
      {"ICANON", raw.c_lflag, ICANON, 0},      {"ISIG", raw.c_lflag, ISIG, 0},
      {"IEXTEN", raw.c_lflag, IEXTEN, 0},      {"CS8", raw.c_cflag, CSIZE, CS8},
      {"PARENB", raw.c_cflag, PARENB, 0},      {"CSTOPB", raw.c_cflag, CSTOPB, 0},
      {"CRTSCTS", raw.c_cflag, CRTSCTS, 0},    {"CREAD", raw.c_cflag, CREAD, CREAD},
      {"CLOCAL", raw.c_cflag, CLOCAL, CLOCAL},
  };
  for (const auto &mode : modes)
    EXPECT_EQ(mode.field & mode.mask, mode.want) << mode.name;
  // Reads never wait in the driver: the layer waits in poll.
  EXPECT_EQ(raw.c_cc[VMIN], 0);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
  close(line);
  RS232_CloseComport(port);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(Rs232Posix, PollNeverWaits) {
  ASSERT_EQ(RS232_OpenComport(port, 1000000), 0);
  unsigned char buf[10000];
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RS232_PollComport(port, buf, sizeof buf), 0);
  EXPECT_LT(seconds_since(start), 0.5);

  std::vector<unsigned char> burst(6000, 0x5A);
  ASSERT_EQ(write(master_, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
  usleep(100000);
  EXPECT_GT(RS232_PollComport(port, buf, sizeof buf), 0);
  RS232_CloseComport(port);
}

TEST_F(Rs232Posix, AWaitEndsWhenAByteComesOrTheTimeIsUp) {
  ASSERT_EQ(RS232_OpenComport(port, 57600), 0);
  unsigned char buf[16];

  // A quiet line: empty after about the time asked for.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RS232_WaitComport(port, buf, sizeof buf, 50), 0);
  double waited = seconds_since(start);
  EXPECT_GE(waited, 0.045);
  EXPECT_LT(waited, 1.0);

  // A byte 200 ms into a wait of 20 s: it ends the wait at once.
  std::thread writer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(write(master_, "z", 1), 1);
  });
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(RS232_WaitComport(port, buf, sizeof buf, 20000), 1);
  waited = seconds_since(start);
  writer.join();
  EXPECT_EQ(buf[0], 'z');
  EXPECT_GE(waited, 0.15);
  EXPECT_LT(waited, 5.0);

  // What has arrived already is taken without waiting.
  ASSERT_EQ(write(master_, "ab", 2), 2);
  usleep(50000);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(RS232_WaitComport(port, buf, sizeof buf, 20000), 2);
  EXPECT_LT(seconds_since(start), 5.0);
  RS232_CloseComport(port);
}

TEST_F(Rs232Posix, TextAndSingleBytes) {
  ASSERT_EQ(RS232_OpenComport(port, 9600), 0);
  RS232_cputs(port, "HEADER\n");
  EXPECT_EQ(RS232_SendByte(port, 0x00), 0);
  std::vector<unsigned char> expected = {'H', 'E', 'A', 'D', 'E', 'R', '\n', 0x00};
  EXPECT_EQ(far_read(expected.size()), expected);
  RS232_CloseComport(port);
}

TEST_F(Rs232Posix, FlushDropsWhatWaits) {
  ASSERT_EQ(RS232_OpenComport(port, 57600), 0);
  ASSERT_EQ(write(master_, "stale", 5), 5);
  usleep(100000);
  RS232_flushRX(port);
  unsigned char buf[16];
  EXPECT_EQ(RS232_PollComport(port, buf, sizeof buf), 0);
  RS232_CloseComport(port);
}

// Returns the last failed open as one text: its kind, the device, the
// reason and the detail in brackets.
std::string last_failure() {
  static const char *const kinds[] = {"not failed", "missing",    "denied",
                                      "held",       "not a port", "other"};
  rs232_open_failure f = RS232_OpenFailure();
  std::string text = std::string(kinds[f.kind]) + ": " + f.device + ": " + f.reason;
  return f.detail[0] != '\0' ? text + " (" + f.detail + ")" : text;
}

TEST_F(Rs232Posix, HeldByOneOpenerAtATime) {
  ASSERT_EQ(RS232_OpenComport(port, 57600), 0);
  setenv("TOLLENBRIX_COM7", path_.c_str(), 1);
  EXPECT_EQ(RS232_OpenComport(port + 1, 57600), RS232_ERR_OPEN);
  EXPECT_EQ(last_failure(), "held: " + path_ + ": held by another program");
  unsetenv("TOLLENBRIX_COM7");
  RS232_CloseComport(port);
  // Closed, it is free again.
  ASSERT_EQ(RS232_OpenComport(port, 57600), 0);
  RS232_CloseComport(port);
}

// Tries to open path for reading and writing the plain way, without any
// lock, in a child process that runs as a normal user (nobody, when the
// test runs as root, which the exclusive mode does not bind). Returns 0
// when it opened, else the errno it got.
int open_as_normal_user(const std::string &path) {
  pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(200);
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    _exit(fd >= 0 ? 0 : errno);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(Rs232Posix, ExclusiveAlsoForProgramsThatTakeNoLock) {
  ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
  ASSERT_EQ(open_as_normal_user(path_), 0);
  ASSERT_EQ(RS232_OpenComport(port, 57600), 0);
  EXPECT_EQ(open_as_normal_user(path_), EBUSY);
  // Released, also while another descriptor (the far end's) keeps the line up.
  RS232_CloseComport(port);
  EXPECT_EQ(open_as_normal_user(path_), 0);
}

TEST_F(Rs232Posix, ReadsAndWritesFailOnceTheFarEndHungUp) {
  ASSERT_EQ(RS232_OpenComport(port, 57600), 0);
  close(master_);
  master_ = open("/dev/null", O_RDONLY);
  unsigned char buf[16];
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RS232_PollComport(port, buf, sizeof buf), RS232_ERR_READ);
  EXPECT_EQ(RS232_WaitComport(port, buf, sizeof buf, 5000), RS232_ERR_READ);
  EXPECT_LT(seconds_since(start), 2.5);
  unsigned char block[64] = {};
  EXPECT_EQ(RS232_SendBuf(port, block, 64), RS232_ERR_WRITE);
  EXPECT_EQ(RS232_SendByte(port, 'x'), RS232_ERR_WRITE);
  EXPECT_EQ(RS232_cputs(port, "HEADER\n"), RS232_ERR_WRITE);
  RS232_CloseComport(port);
}

TEST_F(Rs232Posix, AReadThatFindsNothingAfterPollWokeFails) {
  // With VMIN 0 a live line gives an empty read only when poll did not wake.
  // A device that ends without hanging up wakes it and then gives 0 bytes:
  // a socket whose far end stopped sending.
  ASSERT_EQ(RS232_OpenComport(port, 57600), 0);
  int far = stand_in_socket();
  ASSERT_GE(far, 0);
  ASSERT_EQ(shutdown(far, SHUT_WR), 0);
  unsigned char buf[16];
  EXPECT_EQ(RS232_WaitComport(port, buf, sizeof buf, 1000), RS232_ERR_READ);
  EXPECT_EQ(RS232_PollComport(port, buf, sizeof buf), RS232_ERR_READ);
  close(far);
  RS232_CloseComport(port);
}

TEST_F(Rs232Posix, BytesThatNeverLeaveFailWithinTheStallLimit) {
  // The write is taken, but the output queue stops moving: a socket whose far
  // end reads nothing says it holds the bytes, as a stuck adapter would.
  rs232_stall_ms = 1000;
  ASSERT_EQ(RS232_OpenComport(port, 57600), 0);
  int far = stand_in_socket();
  ASSERT_GE(far, 0);
  unsigned char block[64] = {};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RS232_SendBuf(port, block, 64), RS232_ERR_WRITE);
  double waited = seconds_since(start);
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 4.0);
  close(far);
  RS232_CloseComport(port);
}

TEST_F(Rs232Posix, AWriteThatNobodyTakesFailsOnceWithinTheStallLimit) {
  rs232_stall_ms = 1000;
  ASSERT_EQ(RS232_OpenComport(port, 57600), 0);
  fill_line();
  unsigned char block[64] = {};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RS232_SendBuf(port, block, 64), RS232_ERR_WRITE);
  double waited = seconds_since(start);
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 4.0);

  // A command stops at its first byte that does not go out, instead of
  // waiting out the limit once for each of its seven.
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(RS232_cputs(port, "HEADER\n"), RS232_ERR_WRITE);
  waited = seconds_since(start);
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 4.0);
  RS232_CloseComport(port);
}

TEST(Rs232Devices, TheDefaultTableAndTheVariablesThatOverrideIt) {
  for (int i = 1; i <= 16; ++i)
    unsetenv(("TOLLENBRIX_COM" + std::to_string(i)).c_str());
  const char *defaults[16] = {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB3",
                              "/dev/ttyUSB4", "/dev/ttyUSB5", "/dev/ttyUSB6", "/dev/ttyUSB7",
                              "/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyACM2", "/dev/ttyACM3",
                              "/dev/ttyACM4", "/dev/ttyACM5", "/dev/ttyACM6", "/dev/ttyACM7"};
  for (int i = 0; i < 16; ++i)
    EXPECT_STREQ(rs232_device_name(i), defaults[i]) << i;
  setenv("TOLLENBRIX_COM16", "/dev/cu.usbserial-1420", 1);
  setenv("TOLLENBRIX_COM1", "", 1); // empty: the table's
  EXPECT_STREQ(rs232_device_name(15), "/dev/cu.usbserial-1420");
  EXPECT_STREQ(rs232_device_name(0), "/dev/ttyUSB0");
  EXPECT_STREQ(rs232_device_name(14), "/dev/ttyACM6");
  unsetenv("TOLLENBRIX_COM16");
  unsetenv("TOLLENBRIX_COM1");
}

struct open_case {
  int index;
  int baud;
  const char *device; // nullptr: the test's pseudo-terminal
  int code;
  const char *said;
};

TEST_F(Rs232Posix, OpenChecksInOrderAndPrintsNothing) {
  const open_case cases[] = {
      {16, 57600, nullptr, RS232_ERR_PORT_NUMBER, "illegal comport number"},
      {-1, 0, nullptr, RS232_ERR_PORT_NUMBER, "illegal comport number"},
      {port, 0, nullptr, RS232_ERR_BAUDRATE, "invalid baudrate"},
      {port, 57601, nullptr, RS232_ERR_BAUDRATE, "invalid baudrate"},
      {port, 76800, nullptr, RS232_ERR_BAUDRATE, "invalid baudrate"},
      {port, 57600, "/nonexistent/tty", RS232_ERR_OPEN, "unable to open comport"},
      {port, 57600, "/tmp", RS232_ERR_OPEN, "unable to open comport"},
      {port, 57600, "/dev/null", RS232_ERR_DCB, "unable to set comport dcb settings"},
  };
  for (const open_case &c : cases) {
    setenv("TOLLENBRIX_COM6", c.device != nullptr ? c.device : path_.c_str(), 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = RS232_OpenComport(c.index, c.baud);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.index << " " << c.baud;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.index << " " << c.baud;
    EXPECT_EQ(code, c.code) << c.index << " " << c.baud;
    EXPECT_STREQ(RS232_ErrorText(code), c.said) << c.index << " " << c.baud;
  }
}

TEST(Rs232Errors, EveryCodeHasItsLine) {
  const struct {
    int code;
    const char *said;
  } cases[] = {
      {RS232_ERR_READ, "unable to read from comport"},
      {RS232_ERR_WRITE, "unable to write to comport"},
      {RS232_ERR_PORT_NUMBER, "illegal comport number"},
      {RS232_ERR_BAUDRATE, "invalid baudrate"},
      {RS232_ERR_OPEN, "unable to open comport"},
      {RS232_ERR_DCB, "unable to set comport dcb settings"},
      {RS232_ERR_CONFIG, "unable to set comport cfg settings"},
      {RS232_ERR_TIMEOUTS, "unable to set comport time-out settings"},
      {0, ""},
      {12, ""},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(RS232_ErrorText(c.code), c.said) << c.code;
}

// Opens device as a normal user in a child process (nobody, when the test
// runs as root) and returns what last_failure says then.
std::string failure_as_normal_user(const char *device) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
    if (RS232_OpenComportName(0, device, 57600) == 0) _exit(2);
    std::string said = last_failure();
    _exit(write(out[1], said.data(), said.size()) >= 0 ? 0 : 3);
  }
  close(out[1]);
  std::string said;
  char buf[512];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0)
    said.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return said;
}

TEST_F(Rs232Posix, OpenFailuresSayWhyAndWhatToDo) {
  char root[] = "/tmp/tollenbrix-root-XXXXXX";
  ASSERT_NE(mkdtemp(root), nullptr);
  const std::string brltty = std::string(root) + "/usr/bin/brltty";
  ASSERT_EQ(system(("mkdir -p " + std::string(root) + "/usr/bin").c_str()), 0);
  const struct {
    const char *device;
    bool brltty_installed;
    std::string said;
  } cases[] = {
      {"/nonexistent/ttyUSB0", false, "missing: /nonexistent/ttyUSB0: no such device"},
      {"/nonexistent/ttyUSB0", true,
       "missing: /nonexistent/ttyUSB0: no such device (brltty, a braille display driver, is "
       "installed and "
       "takes CH340 adapters as soon as they are plugged in: see the README to remove it)"},
      {"/nonexistent/ttyACM0", true, "missing: /nonexistent/ttyACM0: no such device"},
      {"/tmp", false, "not a port: /tmp: not a serial port"},
      {"/dev/null", false, "not a port: /dev/null: not a serial port"},
      {"/etc/hostname", false, "not a port: /etc/hostname: not a serial port"},
  };
  setenv("TOLLENBRIX_SYS_ROOT", root, 1);
  for (const auto &c : cases) {
    if (c.brltty_installed) {
      FILE *f = fopen(brltty.c_str(), "w");
      ASSERT_NE(f, nullptr);
      fclose(f);
    } else {
      unlink(brltty.c_str());
    }
    EXPECT_LT(RS232_OpenComportName(0, c.device, 57600), 0);
    EXPECT_EQ(last_failure(), c.said);
  }
  unsetenv("TOLLENBRIX_SYS_ROOT");
  unlink(brltty.c_str());
  EXPECT_EQ(system(("rm -r " + std::string(root)).c_str()), 0);

  // A device the user may not open: who may, and what to do. Joining a
  // group helps only where the group may read and write, and is not root's.
  const group *dialout = getgrnam("dialout");
  if (geteuid() != 0 || dialout == nullptr) GTEST_SKIP() << "needs root and a group dialout";
  const gid_t serial = dialout->gr_gid;
  const std::string udev = ": a udev rule can give it to the group dialout, which this system's "
                           "serial ports belong to; see man tollenbrix";
  const struct {
    gid_t group;
    mode_t mode;
    std::string hint;
  } refusals[] = {
      {serial, 0660,
       "the device belongs to the group dialout: sudo usermod -aG dialout $USER, "
       "then log in again"},
      {0, 0660, "only root and the group root may open it" + udev},
      {serial, 0600, "only root may open it" + udev},
      {serial, 0640, "only root may open it" + udev},
      {0, 0060, "only the group root may open it" + udev},
      {0, 0444, "no one may open it for reading and writing" + udev},
  };
  for (const auto &c : refusals) {
    ASSERT_EQ(chown(path_.c_str(), 0, c.group), 0);
    ASSERT_EQ(chmod(path_.c_str(), c.mode), 0);
    EXPECT_EQ(failure_as_normal_user(path_.c_str()),
              "denied: " + path_ + ": permission denied (" + c.hint + ")")
        << std::oct << c.mode << " group " << c.group;
  }
}

TEST_F(Rs232Posix, TheRateTheLineRunsAtIsReadBack) {
  // A pseudo-terminal takes every rate; a driver that takes another shows
  // in the scenarios on real drivers (tests/vm).
  const int rates[] = {110, 57600, 128000, 1000000};
  for (int rate : rates) {
    ASSERT_EQ(RS232_OpenComport(port, rate), 0) << rate;
    EXPECT_EQ(RS232_LineRate(port), rate);
    RS232_CloseComport(port);
    EXPECT_EQ(RS232_LineRate(port), 0) << "closed, after " << rate;
  }
  EXPECT_EQ(RS232_LineRate(-1), 0);
  EXPECT_EQ(RS232_LineRate(RS232_PORT_COUNT), 0);
}

TEST_F(Rs232Posix, OpenByName) {
  EXPECT_EQ(RS232_OpenComportName(0, "/nonexistent/tty", 57600), RS232_ERR_OPEN);
  EXPECT_EQ(RS232_OpenComportName(0, path_.c_str(), 1234), RS232_ERR_BAUDRATE);
  ASSERT_EQ(RS232_OpenComportName(0, path_.c_str(), 115200), 0);
  EXPECT_EQ(RS232_SendByte(0, 'n'), 0);
  EXPECT_EQ(far_read(1), std::vector<unsigned char>{'n'});
  RS232_CloseComport(0);
}

} // namespace

#include "rs232_port.h"

namespace {

TEST(Rs232Modes, TheTableOfRates) {
  const int rates[] = {110,    300,    600,    1200,   2400,   4800,   9600,
                       19200,  38400,  57600,  115200, 128000, 230400, 256000,
                       300000, 350000, 400000, 460800, 500000, 1000000};
  for (int rate : rates) {
    std::string expected = "baud=" + std::to_string(rate) + " data=8 parity=N stop=1 dtr=on rts=on";
    ASSERT_NE(rs232_mode_string(rate), nullptr) << rate;
    EXPECT_EQ(rs232_mode_string(rate), expected);
  }
  const int refused[] = {0, -57600, 100000, 14400, 76800, 2000000};
  for (int rate : refused)
    EXPECT_EQ(rs232_mode_string(rate), nullptr) << rate;

  // The list people are shown is the table itself, and a short buffer cuts it whole.
  std::string list;
  for (int rate : rates)
    list += (list.empty() ? "" : ", ") + std::to_string(rate);
  char shown[256];
  RS232_BaudrateList(shown, sizeof shown);
  EXPECT_EQ(shown, list);
  char cut[12];
  RS232_BaudrateList(cut, sizeof cut);
  EXPECT_STREQ(cut, "110, 300");
}

} // namespace
