// The built-in names of SMART attributes.
#pragma once

#include <cstdint>

struct SmartAttributeName {
  std::uint16_t id;
  wchar_t name[64];
};

struct SmartAttributeNameTable {
  int count;
  SmartAttributeName rows[47];
};

// The last row is the fallback for ids the table lacks; its id (256) matches no 8-bit id.
extern const SmartAttributeNameTable SmartAttributeNames;

// The name of the first row whose id equals `id`, or the fallback row's name.
const wchar_t* FindSmartAttributeName(std::uint8_t id);
