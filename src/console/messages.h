// Every text the tool writes to the console, in one place. Formats follow printf on wide
// text; "%ls" takes a wide string. Each message carries its own "\r\n".
#pragma once

constexpr const wchar_t* BannerText = L"kestrune.exe - APM disable/enable tool for SATA HDD\r\n";

constexpr const wchar_t* UsageLines[] = {
    L"this program requires administrative rights\r\n",
    L" kestrune.exe [-dsk N] -dis/-ena NNN/-stat [-fast]\r\n",
    L"  -dsk N select disk drive, N=0..9 (if scipped then assumed -dsk 0) \r\n",
    L"  -dis disable APM\r\n",
    L"  -ena NNN enable APM, NNN=0..254 - desired APM value\r\n",
    L"  -stat show current APM value\r\n",
    L"  -smart read SMART data from drive\r\n",
    L"  -fast close window immediately\r\n",
};

constexpr const wchar_t* KeyPromptText = L"\r\nPress any key to exit...\r\n";
constexpr const wchar_t* InvalidParametersText = L"Invalid command-line parameters\r\n";

constexpr const wchar_t* CantOpenDriveFormat = L"Can't open physical drive %d\r\n";
constexpr const wchar_t* GetHddIdFailedText = L"Get HDD ID failed\r\n";
constexpr const wchar_t* DriveLineFormat = L" Drive%d: ";
constexpr const wchar_t* ModelTextFormat = L"%ls\r\n";

constexpr const wchar_t* ApmNotSupportedText = L" APM is not supported !\r\n";
constexpr const wchar_t* ApmSupportedText = L" APM is supported\r\n";
constexpr const wchar_t* ApmDisableFailedText = L"APM disable failed\r\n";
constexpr const wchar_t* ApmDisabledText = L"  APM was succefully disabled\r\n";
constexpr const wchar_t* ApmEnableFailedText = L"APM enable failed\r\n";
constexpr const wchar_t* ApmEnabledFormat = L"  APM is enabled, APM=%d\r\n";
constexpr const wchar_t* ApmStatusDisabledText = L"  APM status: disabled\r\n";
constexpr const wchar_t* ApmStatusLevelFormat = L"  APM status: APM=%d\r\n";

constexpr const wchar_t* SmartNotSupportedText = L" SMART is not supported\r\n";
constexpr const wchar_t* SmartSupportedText = L" SMART is supported, ";
constexpr const wchar_t* SmartStatusOkText = L"SMART status is OK\r\n";
constexpr const wchar_t* SmartFailsDetectedText = L"SMART fail(s) detected!\r\n";
constexpr const wchar_t* SmartStatusFailedText = L"GetSmartStatus failed!\r\n";
constexpr const wchar_t* ReadSmartDataFailedText = L" Read SMART data failed!\r\n";

// The SMART attribute table, 67 columns before the line end.
constexpr const wchar_t* SmartTableTitle = L"SMART Attributes:\r\n";
constexpr const wchar_t* SmartTableHeaderFormat = L" %3ls %-32ls %6ls %6ls    %12ls\r\n";
constexpr const wchar_t* SmartAttributeFormat = L" %3d %-32ls %6d %6d    ";
constexpr const wchar_t* SmartRawByteFormat = L"%.2X";
constexpr const wchar_t* LineEndText = L"\r\n";
