// The POSIX serial port layer on a pseudo-terminal.
#include "rs232.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

const int port = 5; // any index: the variable below names its device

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

TEST_F(Rs232Posix, PollNeverWaitsAndNeverTakesMoreThan4096) {
  ASSERT_EQ(RS232_OpenComport(port, 1000000), 0);
  unsigned char buf[10000];
  EXPECT_EQ(RS232_PollComport(port, buf, sizeof buf), 0);

  std::vector<unsigned char> burst(6000, 0x5A);
  ASSERT_EQ(write(master_, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
  usleep(100000);
  int n = RS232_PollComport(port, buf, sizeof buf);
  EXPECT_GT(n, 0);
  EXPECT_LE(n, 4096);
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

TEST_F(Rs232Posix, ModemLinesOfAPseudoTerminal) {
  // It has none: the tests answer 0 and the controls change nothing.
  ASSERT_EQ(RS232_OpenComport(port, 57600), 0);
  EXPECT_EQ(RS232_IsCTSEnabled(port), 0);
  EXPECT_EQ(RS232_IsDSREnabled(port), 0);
  RS232_disableDTR(port);
  RS232_enableDTR(port);
  RS232_disableRTS(port);
  RS232_enableRTS(port);
  EXPECT_EQ(RS232_SendByte(port, 'x'), 0);
  EXPECT_EQ(far_read(1), std::vector<unsigned char>{'x'});
  RS232_CloseComport(port);
}

TEST_F(Rs232Posix, HeldByOneOpenerAtATime) {
  ASSERT_EQ(RS232_OpenComport(port, 57600), 0);
  setenv("TOLLENBRIX_COM7", path_.c_str(), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RS232_OpenComport(port + 1, 57600), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "unable to open comport\n");
  unsetenv("TOLLENBRIX_COM7");
  RS232_CloseComport(port);
  // Closed, it is free again.
  ASSERT_EQ(RS232_OpenComport(port, 57600), 0);
  RS232_CloseComport(port);
}

TEST_F(Rs232Posix, WritesFailOnceTheFarEndHungUp) {
  ASSERT_EQ(RS232_OpenComport(port, 57600), 0);
  close(master_);
  master_ = open("/dev/null", O_RDONLY);
  unsigned char block[64] = {};
  EXPECT_EQ(RS232_SendBuf(port, block, 64), -1);
  EXPECT_EQ(RS232_SendByte(port, 'x'), 1);
  unsigned char buf[16];
  EXPECT_EQ(RS232_PollComport(port, buf, sizeof buf), 0);
  RS232_CloseComport(port);
}

TEST_F(Rs232Posix, AWriteThatNobodyTakesFailsInsteadOfHanging) {
  // The far end never reads: once the queue is full, the write gives up.
  ASSERT_EQ(RS232_OpenComport(port, 57600), 0);
  std::vector<unsigned char> lots(1 << 20, 0xA5);
  EXPECT_EQ(RS232_SendBuf(port, lots.data(), static_cast<int>(lots.size())), -1);
  RS232_CloseComport(port);
}

struct open_case {
  int index;
  int baud;
  const char *device; // nullptr: the test's pseudo-terminal
  const char *said;
};

TEST_F(Rs232Posix, OpenChecksInOrder) {
  const open_case cases[] = {
      {16, 57600, nullptr, "illegal comport number\n"},
      {-1, 0, nullptr, "illegal comport number\n"},
      {port, 0, nullptr, "invalid baudrate\n"},
      {port, 57601, nullptr, "invalid baudrate\n"},
      {port, 76800, nullptr, "invalid baudrate\n"},
      {port, 57600, "/nonexistent/tty", "unable to open comport\n"},
      {port, 57600, "/tmp", "unable to open comport\n"},
      {port, 57600, "/dev/null", "unable to set comport dcb settings\n"},
  };
  for (const open_case &c : cases) {
    setenv("TOLLENBRIX_COM6", c.device != nullptr ? c.device : path_.c_str(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RS232_OpenComport(c.index, c.baud), 1) << c.index << " " << c.baud;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.said) << c.index << " " << c.baud;
  }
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
}

} // namespace
