// The run folder: a disk's lock shuts out a second run for a bounded time, and a remembered
// level holds only for the very disk it was set on, with no suspend since.
#include "platform/linux/run_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class RunFolder : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrune-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    folder_ = base_ + "/kestrune";
  }
  void TearDown() override {
    std::string command = "rm -rf '" + base_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string base_;
  std::string folder_;
};

TEST_F(RunFolder, ALockHeldShutsOutAnotherForTheWaitOnly) {
  int first = -1;
  ASSERT_EQ(LockRunFile(folder_.c_str(), "ata-A", 0, first), RunLock::Taken);
  struct stat info;
  ASSERT_EQ(stat(folder_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((folder_ + "/lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Another disk's lock is another file.
  int other = -1;
  EXPECT_EQ(LockRunFile(folder_.c_str(), "ata-B", 0, other), RunLock::Taken);
  UnlockRunFile(other);

  int second = -1;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(LockRunFile(folder_.c_str(), "ata-A", 200, second), RunLock::Busy);
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_EQ(second, -1);
  UnlockRunFile(first);
  EXPECT_EQ(LockRunFile(folder_.c_str(), "ata-A", 0, second), RunLock::Taken);
  UnlockRunFile(second);
}

TEST_F(RunFolder, ANameOfNameMaxBytesIsOneFileAndALongerPathFails) {
  // The file reader takes by-id names of up to 255 bytes: each is a file of its own here.
  std::string longest(255, 'n');
  int lock = -1;
  EXPECT_EQ(LockRunFile(folder_.c_str(), longest.c_str(), 0, lock), RunLock::Taken);
  UnlockRunFile(lock);
  std::string deep = folder_ + "/" + std::string(300, 'd');
  EXPECT_EQ(LockRunFile(deep.c_str(), longest.c_str(), 0, lock), RunLock::Failed);
  EXPECT_EQ(lock, -1);
}

// A loop device stands for a disk: the kernel gives each its own sequence number.
int OpenLoop(const char* node) {
  int fd = open(node, O_RDONLY | O_CLOEXEC);
  return fd;
}

TEST_F(RunFolder, ALevelHoldsForItsDiskOnly) {
  int disk = OpenLoop("/dev/loop0");
  int other = OpenLoop("/dev/loop1");
  if (disk < 0 || other < 0) GTEST_SKIP() << "no loop devices to open";
  KeptLevel level{};
  EXPECT_FALSE(RecallRunLevel(folder_.c_str(), "ata-A", disk, level));
  KeptLevel set{true, false, 128};
  RememberRunLevel(folder_.c_str(), "ata-A", disk, &set);
  ASSERT_TRUE(RecallRunLevel(folder_.c_str(), "ata-A", disk, level));
  EXPECT_TRUE(level.given && !level.off && level.level == 128);
  EXPECT_FALSE(RecallRunLevel(folder_.c_str(), "ata-A", other, level));
  EXPECT_FALSE(RecallRunLevel(folder_.c_str(), "ata-B", disk, level));

  KeptLevel off{true, true, 0};
  RememberRunLevel(folder_.c_str(), "ata-A", disk, &off);
  ASSERT_TRUE(RecallRunLevel(folder_.c_str(), "ata-A", disk, level));
  EXPECT_TRUE(level.given && level.off);

  // Written before a suspend of ten seconds: the wake-up reset the disk.
  std::string path = folder_ + "/level/ata-A";
  std::string sequence, suspended, word;
  {
    std::ifstream in(path);
    in >> sequence >> suspended >> word;
  }
  std::ofstream(path) << sequence << " " << std::stoll(suspended) - 10000 << " 128\n";
  EXPECT_FALSE(RecallRunLevel(folder_.c_str(), "ata-A", disk, level));
  const std::string now = sequence + " " + suspended + " ";
  for (const std::string& bad :
       {sequence, "x " + suspended + " 128", now + "255", now + "0", now + "12x", now + "of"}) {
    std::ofstream(path) << bad << "\n";
    EXPECT_FALSE(RecallRunLevel(folder_.c_str(), "ata-A", disk, level)) << bad;
  }
  std::ofstream(path) << now << "12\n";
  EXPECT_TRUE(RecallRunLevel(folder_.c_str(), "ata-A", disk, level));

  RememberRunLevel(folder_.c_str(), "ata-A", disk, nullptr);
  EXPECT_FALSE(RecallRunLevel(folder_.c_str(), "ata-A", disk, level));
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  close(disk);
  close(other);
}

TEST_F(RunFolder, NothingIsRememberedForADeviceWithoutASequence) {
  int file = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  KeptLevel set{true, false, 128};
  RememberRunLevel(folder_.c_str(), "ata-A", file, &set);
  KeptLevel level{};
  EXPECT_FALSE(RecallRunLevel(folder_.c_str(), "ata-A", file, level));
  EXPECT_NE(access((folder_ + "/level/ata-A").c_str(), F_OK), 0);
  close(file);
}

}  // namespace
