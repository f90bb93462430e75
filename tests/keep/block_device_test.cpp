// Following a by-id name to its device: absent, not a block device, a whole disk or a
// partition (told apart by a fixture sysfs tree beside a real block device of this machine).
#include "platform/linux/block_device.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Each test gets a scratch tree under /tmp, with a by-id folder of links and a small sysfs, and
// hands paths from both to FindBlockDevice to check the kind it returns and the fields it fills.
// SetUp makes the tree and TearDown removes it, so no test sees another's links. Link returns the
// path it made, which lets one link be the target of the next. The block devices are the machine's
// own, found by SomeBlockDevice, and tests that need one skip where there is none.
class Links : public testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/kestrune-links-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a string literal.
    root_ = mkdtemp(folder);
    std::filesystem::create_directories(root_ + "/sys/dev/block");
    std::filesystem::create_directories(root_ + "/by-id");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string Link(const std::string& name, const std::string& target) {
    std::string path = root_ + "/by-id/" + name;
    std::filesystem::create_symlink(target, path);
    return path;
  }
  std::string Sysfs() const { return root_ + "/sys"; }
  std::string root_;
};

TEST_F(Links, AMissingOrDanglingLinkIsAbsent) {
  BlockDevice device;
  EXPECT_EQ(FindBlockDevice((root_ + "/by-id/ata-NONE").c_str(), Sysfs().c_str(), device),
            BlockDeviceKind::Absent);
  // This link exists but its target does not: seen from by-id, ../../sdzz is /tmp/sdzz.
  EXPECT_EQ(FindBlockDevice(Link("ata-GONE", "../../sdzz").c_str(), Sysfs().c_str(), device),
            BlockDeviceKind::Absent);
}

TEST_F(Links, ALinkToSomethingElseIsNotABlockDevice) {
  std::ofstream(root_ + "/file") << "x";
  BlockDevice device;
  EXPECT_EQ(FindBlockDevice(Link("ata-FILE", root_ + "/file").c_str(), Sysfs().c_str(), device),
            BlockDeviceKind::NotABlockDevice);
  // /dev/null is a character device, so being a device node is not enough.
  EXPECT_EQ(FindBlockDevice(Link("ata-NULL", "/dev/null").c_str(), Sysfs().c_str(), device),
            BlockDeviceKind::NotABlockDevice);
}

// The first block device node of this machine, or empty.
std::string SomeBlockDevice() {
  for (const char* node : {"/dev/loop0", "/dev/vda", "/dev/sda", "/dev/nvme0n1", "/dev/zram0"}) {
    struct stat info;
    if (stat(node, &info) == 0 && S_ISBLK(info.st_mode)) return node;
  }
  return "";
}

TEST_F(Links, AWholeDiskAndAPartitionThroughAChainOfLinks) {
  std::string node = SomeBlockDevice();
  if (node.empty()) GTEST_SKIP() << "no block device on this machine";
  struct stat info;
  ASSERT_EQ(stat(node.c_str(), &info), 0);
  // The inner call runs first, giving wwn-0x1 -> ata-DISK -> node. The node reported must be the
  // end of the chain, not the link in the middle.
  std::string link = Link("wwn-0x1", Link("ata-DISK", node));

  BlockDevice device;
  EXPECT_EQ(FindBlockDevice(link.c_str(), Sysfs().c_str(), device), BlockDeviceKind::WholeDisk);
  EXPECT_EQ(std::string(device.node), node);
  EXPECT_EQ(device.number, static_cast<std::uint64_t>(info.st_rdev));

  // sysfs names these folders MAJOR:MINOR, such as 8:0. The folder did not exist for the call
  // above, which is why the same node was a whole disk then and is a partition once the file is
  // there.
  std::string attributes = Sysfs() + "/dev/block/" + std::to_string(major(info.st_rdev)) + ":" +
                           std::to_string(minor(info.st_rdev));
  std::filesystem::create_directories(attributes);
  std::ofstream(attributes + "/partition") << "1\n";
  EXPECT_EQ(FindBlockDevice(link.c_str(), Sysfs().c_str(), device), BlockDeviceKind::Partition);
}

// The node is kept whole up to the 127 bytes its field holds; a longer one is refused, not cut.
TEST_F(Links, TheLongestNodeIsKeptWholeAndALongerOneRefused) {
  std::string node = SomeBlockDevice();
  if (node.empty()) GTEST_SKIP() << "no block device on this machine";
  struct stat info;
  ASSERT_EQ(stat(node.c_str(), &info), 0);
  for (std::size_t length : {sizeof BlockDevice{}.node - 1, sizeof BlockDevice{}.node}) {
    std::string path = root_ + "/";
    // root_ and its slash take 27 characters, so 100 n's make the path of 127 and 101 the one of
    // 128.
    path += std::string(length - path.size(), 'n');
    ASSERT_EQ(path.size(), length);
    // Making a device node usually needs root, so a refusal skips the test and does not fail it.
    if (mknod(path.c_str(), S_IFBLK | 0600, info.st_rdev) != 0) {
      GTEST_SKIP() << "cannot make a device node here";
    }
    BlockDevice device;
    // Filled with nonzero bytes, so that an end of string or an empty node found afterwards must
    // have been written by FindBlockDevice.
    std::memset(&device, 0x55, sizeof device);
    BlockDeviceKind kind = FindBlockDevice(path.c_str(), Sysfs().c_str(), device);
    if (length < sizeof device.node) {
      EXPECT_EQ(kind, BlockDeviceKind::WholeDisk);
      EXPECT_EQ(std::string(device.node), path);
    } else {
      EXPECT_EQ(kind, BlockDeviceKind::NotABlockDevice);
      EXPECT_EQ(device.node[0], '\0');
    }
  }
}

}  // namespace
