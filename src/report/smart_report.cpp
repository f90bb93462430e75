#include "report/smart_report.h"

#include "console/messages.h"
#include "report/smart_attribute_names.h"

void PrintSmartAttributes(ConsoleText& console, const SmartData& smart) {
  Print(console, SmartTableTitle);
  Print(console, SmartTableHeaderFormat, L"Id", L"Name", L"Curr", L"Worst", L"Raw");
  for (const SmartAttribute& attribute : smart.attributes) {
    if (attribute.id == 0) continue;  // an empty slot; used slots may follow
    Print(console, SmartAttributeFormat, static_cast<int>(attribute.id),
          FindSmartAttributeName(attribute.id), static_cast<int>(attribute.current),
          static_cast<int>(attribute.worst));
    // The raw bytes in stored order, least significant first.
    for (std::uint8_t byte : attribute.raw) {
      Print(console, SmartRawByteFormat, static_cast<unsigned>(byte));
    }
    Print(console, LineEndText);
  }
}
