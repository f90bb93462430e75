// Which disk an IDENTIFY block is, against by-id names as udev makes them.
#include "report/disk_identity.h"

#include <gtest/gtest.h>

#include <string>

#include "fake/drive_fixtures.h"

namespace {

// A block with `model` (words 27-46) and `serial` (words 10-19), each in ATA character order
// and padded with `filler`, and the WWN words 108..111.
IdentifyData Disk(const std::string& model, const std::string& serial, std::uint64_t wwn = 0,
                  char filler = ' ') {
  IdentifyData identify = MakeIdentify(model, {}, filler);
  char field[20];
  std::memset(field, filler, sizeof field);
  serial.copy(field, sizeof field);
  for (std::size_t i = 0; i < 20; i += 2) {
    identify.bytes[20 + i] = static_cast<std::uint8_t>(field[i + 1]);
    identify.bytes[20 + i + 1] = static_cast<std::uint8_t>(field[i]);
  }
  for (std::size_t w = 0; w < 4; ++w) {
    SetIdentifyWord(identify, 108 + w, static_cast<std::uint16_t>(wwn >> (48 - 16 * w)));
  }
  return identify;
}

TEST(DiskIdentity, NamesAsUdevWritesThem) {
  const std::string longModel(40, 'M');
  const std::string longSerial(20, 'S');
  const std::string longName = "ata-" + longModel + "_" + longSerial;
  struct Case {
    const char* what;
    IdentifyData identify;
    const char* name;
    DiskIdentity expected;
  } cases[] = {
      {"model and serial", Disk("QEMU HARDDISK", "SPIN1"), "ata-QEMU_HARDDISK_SPIN1",
       DiskIdentity::Same},
      {"another serial", Disk("QEMU HARDDISK", "FAST1"), "ata-QEMU_HARDDISK_SPIN1",
       DiskIdentity::Other},
      {"a prefix of the name is not the name", Disk("QEMU HARDDISK", "SPIN"),
       "ata-QEMU_HARDDISK_SPIN1", DiskIdentity::Other},
      {"blanks around trimmed, a run inside one '_'", Disk("  WDC  WD10EZEX-08WN4A0", "  WD-WCC6Y"),
       "ata-WDC_WD10EZEX-08WN4A0_WD-WCC6Y", DiskIdentity::Same},
      {"bytes outside the kept set become '_'", Disk("A/B(C)", "X,Y"), "ata-A_B_C__X_Y",
       DiskIdentity::Same},
      {"no serial: the model alone", Disk("LONELY", ""), "ata-LONELY", DiskIdentity::Same},
      {"a serial of NULs is none", Disk("LONELY", "", 0, '\0'), "ata-LONELY", DiskIdentity::Same},
      {"both fields whole", Disk(longModel, longSerial), longName.c_str(), DiskIdentity::Same},
      {"a byte beyond ASCII: not told", Disk("DISK\xe9", "1"), "ata-DISK_1",
       DiskIdentity::CannotTell},
      {"wwn", Disk("D", "1", 0x5000c500a1b2c3d4), "wwn-0x5000c500a1b2c3d4", DiskIdentity::Same},
      {"wwn in capitals", Disk("D", "1", 0x5000c500a1b2c3d4), "wwn-0x5000C500A1B2C3D4",
       DiskIdentity::Same},
      {"another wwn", Disk("D", "1", 0x5000c500a1b2c3d5), "wwn-0x5000c500a1b2c3d4",
       DiskIdentity::Other},
      {"no wwn", Disk("D", "1"), "wwn-0x5000c500a1b2c3d4", DiskIdentity::Other},
      {"a short wwn name", Disk("D", "1", 0xa), "wwn-0xa", DiskIdentity::Other},
      {"another kind of name", Disk("D", "1"), "scsi-SATA_D_1", DiskIdentity::CannotTell},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchDiskName(c.identify, c.name), c.expected) << c.what;
  }
}

TEST(DiskIdentity, TheAtaNameFitsItsBufferOrIsRefused) {
  IdentifyData identify = Disk("MODEL", "SERIAL");
  char name[32];
  ASSERT_TRUE(AtaDiskName(identify, name, sizeof name));
  EXPECT_STREQ(name, "ata-MODEL_SERIAL");
  // "ata-MODEL_SERIAL" is 16 bytes: 17 hold it with its terminator, 16 do not.
  EXPECT_TRUE(AtaDiskName(identify, name, 17));
  EXPECT_FALSE(AtaDiskName(identify, name, 16));
  EXPECT_FALSE(AtaDiskName(identify, name, 10));
  EXPECT_FALSE(AtaDiskName(identify, name, 4));
}

}  // namespace
