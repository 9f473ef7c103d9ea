// SPDX-License-Identifier: MIT
// The host's files that a dump writes into before it takes its place.
#include "host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tests host_create_beside, which opens a temporary file next to a path and writes its name into
// temp. Each test works in a fresh folder from mkdtemp, which TearDown removes.
class HostFiles : public ::testing::Test {
protected:
  void SetUp() override {
    char folder[] = "/tmp/tollenbrix-host-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir_ = folder;
  }
  void TearDown() override { EXPECT_EQ(system(("rm -rf " + dir_).c_str()), 0); }
  std::string dir_;
};

TEST_F(HostFiles, TheFileBesideIsNeverOneAPlantedLinkPointsTo) {
  std::string path = dir_ + "/GAME.gb";
  std::string target = dir_ + "/elsewhere";
  // Has to be the very name host_create_beside picks for this process, or the link would not stand
  // in its way.
  std::string planted = path + "." + std::to_string(getpid()) + ".part";
  ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
  char temp[4096];
  errno = 0;
  EXPECT_EQ(host_create_beside(path.c_str(), temp, sizeof temp), nullptr);
  EXPECT_EQ(errno, ELOOP);
  struct stat st;
  // stat follows the link, so its failure shows that nothing was created at the far end.
  EXPECT_NE(stat(target.c_str(), &st), 0) << "the link's target was created";
}

TEST_F(HostFiles, TheFileBesideTakesTheModeOfTheOneItReplaces) {
  const mode_t modes[] = {0600, 0444, 0640};
  for (mode_t mode : modes) {
    std::string path = dir_ + "/old-" + std::to_string(mode);
    FILE *old = fopen(path.c_str(), "w");
    ASSERT_NE(old, nullptr);
    fclose(old);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    char temp[4096];
    FILE *beside = host_create_beside(path.c_str(), temp, sizeof temp);
    ASSERT_NE(beside, nullptr);
    struct stat st;
    ASSERT_EQ(fstat(fileno(beside), &st), 0);
    // The mask drops the file-type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, mode);
    fclose(beside);
    unlink(temp);
  }
}

} // namespace
