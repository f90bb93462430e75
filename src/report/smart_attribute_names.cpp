#include "report/smart_attribute_names.h"

const SmartAttributeNameTable SmartAttributeNames = {
    47,
    {
        {0x00, L"Invalid"},
        {0x01, L"Raw read error rate"},
        {0x02, L"Throughput performance"},
        {0x03, L"Spinup time"},
        {0x04, L"Start/Stop count"},
        {0x05, L"Reallocated sector count"},
        {0x06, L"Read channel margin"},
        {0x07, L"Seek error rate"},
        {0x08, L"Seek timer performance"},
        {0x09, L"Power-on hours count"},
        {0x0A, L"Spinup retry count"},
        {0x0B, L"Calibration retry count"},
        {0x0C, L"Power cycle count"},
        {0x0D, L"Soft read error rate"},
        {0xBF, L"G-sense error rate"},
        {0xC0, L"Power-off retract count"},
        {0xC1, L"Load/Unload cycle count"},
        {0xC2, L"HDA temperature"},
        {0xC3, L"Hardware ECC recovered"},
        {0xC4, L"Reallocation count"},
        {0xC5, L"Current pending sector count"},
        {0xC6, L"Offline scan uncorrectable count"},
        {0xC7, L"UDMA CRC error rate"},
        {0xC8, L"Write error rate"},
        {0xC9, L"Soft read error rate"},
        {0xCA, L"Data Address Mark errors"},
        {0xCB, L"Run out cancel"},
        {0xCC, L"Soft ECC correction"},
        {0xCD, L"Thermal asperity rate (TAR)"},
        {0xCE, L"Flying height"},
        {0xCF, L"Spin high current"},
        {0xD0, L"Spin buzz"},
        {0xD1, L"Offline seek performance"},
        {0xDC, L"Disk shift"},
        {0xDD, L"G-sense error rate"},
        {0xDE, L"Loaded hours"},
        {0xDF, L"Load/unload retry count"},
        {0xE0, L"Load friction"},
        {0xE1, L"Load/Unload cycle count"},
        {0xE2, L"Load-in time"},
        {0xE3, L"Torque amplification count"},
        {0xE4, L"Power-off retract count"},
        {0xE6, L"GMR head amplitude"},
        {0xE7, L"Temperature"},
        {0xF0, L"Head flying hours"},
        {0xFA, L"Read error retry rate"},
        {0x100, L"Unknown attribute"},
    },
};

const wchar_t* FindSmartAttributeName(std::uint8_t id) {
  const SmartAttributeNameTable& table = SmartAttributeNames;
  for (int row = 0; row < table.count; ++row) {
    if (table.rows[row].id == static_cast<std::uint16_t>(id)) return table.rows[row].name;
  }
  return table.rows[table.count - 1].name;
}
