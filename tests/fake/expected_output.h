// The bytes the tool writes for its fixed texts, as a console or a file receives them: each
// message's own CR LF goes out as 0D 0D 0A.
#pragma once

#include <string>

inline const std::string ExpectedBanner =
    "kestrune.exe - APM disable/enable tool for SATA HDD\r\r\n";
inline const std::string ExpectedUsage =
    "this program requires administrative rights\r\r\n"
    " kestrune.exe [-dsk N] -dis/-ena NNN/-stat [-fast]\r\r\n"
    "  -dsk N select disk drive, N=0..9 (if scipped then assumed -dsk 0) \r\r\n"
    "  -dis disable APM\r\r\n"
    "  -ena NNN enable APM, NNN=0..254 - desired APM value\r\r\n"
    "  -stat show current APM value\r\r\n"
    "  -smart read SMART data from drive\r\r\n"
    "  -fast close window immediately\r\r\n";
inline const std::string ExpectedPrompt = "\r\r\nPress any key to exit...\r\r\n";
inline const std::string ExpectedInvalid = "Invalid command-line parameters\r\r\n";
