// Finding the disks of an ATA port through sysfs, over fixture trees laid out as the kernel
// lays them out (seen on 6.1 and 6.12 with AHCI and PIIX): one disk a port on AHCI, two on a
// parallel channel, none on a port whose link is down, and the folders beside them.
#include "platform/linux/ata_port_disks.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "keep/watch_run.h"

namespace {

constexpr char Controller[] = "devices/pci0000:00/0000:00:02.0";

class PortTree : public testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/kestrune-ports-XXXXXX";
    root_ = mkdtemp(folder);
    std::filesystem::create_directories(root_ + "/class/ata_port");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Port N with its class link, its own folders and a host, as every port has.
  std::string Port(unsigned port, unsigned host) {
    std::string name = "ata" + std::to_string(port);
    std::string folder = root_ + "/" + Controller + "/" + name;
    std::filesystem::create_directories(folder + "/ata_port/" + name + "/power");
    std::filesystem::create_directories(folder + "/link" + std::to_string(port));
    std::filesystem::create_directories(folder + "/power");
    std::filesystem::create_directories(folder + "/host" + std::to_string(host) +
                                        "/scsi_host/host" + std::to_string(host));
    std::filesystem::create_symlink(
        "../../" + std::string(Controller) + "/" + name + "/ata_port/" + name,
        root_ + "/class/ata_port/" + name);
    return folder + "/host" + std::to_string(host);
  }
  // A disk at H:0:T:0 of the host, with its "dev" file and a partition inside it.
  void Disk(const std::string& host, unsigned h, unsigned target, const std::string& name,
            const std::string& dev) {
    std::string t = std::to_string(h) + ":0:" + std::to_string(target);
    std::string device = host + "/target" + t + "/" + t + ":0";
    std::filesystem::create_directories(device + "/block/" + name + "/" + name + "1");
    std::filesystem::create_directories(device + "/scsi_device/" + t + ":0");
    std::ofstream(device + "/block/" + name + "/dev") << dev;
  }
  std::vector<std::string> Found(unsigned port, int capacity = PortDisksCapacity) {
    DiskNode disks[PortDisksCapacity];
    int count = FindAtaPortDisks(root_.c_str(), port, disks, capacity);
    std::vector<std::string> found;
    for (int i = 0; i < count; ++i) {
      found.push_back(std::string(disks[i].path) + " " + std::to_string(major(disks[i].number)) +
                      ":" + std::to_string(minor(disks[i].number)));
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  std::string root_;
};

TEST_F(PortTree, EachPortLeadsToItsOwnDisks) {
  Disk(Port(1, 0), 0, 0, "sda", "8:0\n");
  Disk(Port(2, 1), 1, 0, "sdb", "8:16\n");
  Port(3, 2);  // link down: no disk
  EXPECT_EQ(Found(1), std::vector<std::string>{"/dev/sda 8:0"});
  EXPECT_EQ(Found(2), std::vector<std::string>{"/dev/sdb 8:16"});
  EXPECT_TRUE(Found(3).empty());
  EXPECT_TRUE(Found(4).empty());  // no such port
}

TEST_F(PortTree, AParallelChannelHasTwoDisks) {
  std::string host = Port(1, 0);
  Disk(host, 0, 0, "sda", "8:0\n");
  Disk(host, 0, 1, "sdb", "8:16\n");
  EXPECT_EQ(Found(1), (std::vector<std::string>{"/dev/sda 8:0", "/dev/sdb 8:16"}));
  EXPECT_EQ(Found(1, 1).size(), 1u);  // never more than it is given room for
}

TEST_F(PortTree, ADiskWhoseNumberCannotBeReadIsLeftOut) {
  std::string host = Port(1, 0);
  Disk(host, 0, 0, "sda", "8:0");  // no line end: cut short
  Disk(host, 0, 1, "sdb", "eight\n");
  EXPECT_TRUE(Found(1).empty());
}

TEST_F(PortTree, ALinkThatLeadsNowhereIsNoPort) {
  std::filesystem::create_symlink("../../devices/gone/ata5/ata_port/ata5",
                                  root_ + "/class/ata_port/ata5");
  EXPECT_TRUE(Found(5).empty());
}

}  // namespace
