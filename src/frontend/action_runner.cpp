#include "frontend/action_runner.h"

#include "console/messages.h"
#include "drive/ata_commands.h"
#include "report/identify_fields.h"
#include "report/smart_report.h"

namespace {

// The actions past the model line. Each returns the outcome; the caller closes the drive.

std::int32_t ChangeApm(ConsoleText& console, Platform& platform, DriveHandle drive,
                       const CommandLine& commandLine) {
  if (commandLine.action == Action::DisableApm) {
    int result = SetApm(platform, drive, ApmLevelNotUsed, SetApmDisable);
    Print(console, result == 0 ? ApmDisableFailedText : ApmDisabledText);
    return result;
  }
  int result = SetApm(platform, drive, commandLine.apmLevel, SetApmEnable);
  if (result == 0) {
    Print(console, ApmEnableFailedText);
  } else {
    Print(console, ApmEnabledFormat, static_cast<int>(commandLine.apmLevel));
  }
  return result;
}

void ShowApmStatus(ConsoleText& console, const IdentifyData& identify) {
  std::uint8_t level = GetCurrentApmLevel(identify);
  if (level == ApmLevelDisabled) {
    Print(console, ApmStatusDisabledText);
  } else {
    Print(console, ApmStatusLevelFormat, static_cast<int>(level));
  }
}

std::int32_t ReportSmart(ConsoleText& console, Platform& platform, DriveHandle drive,
                         const IdentifyData& identify, std::int32_t outcome) {
  if (!IsSmartSupported(identify)) {
    // Nothing failed: the run ends at once, without a prompt.
    Print(console, SmartNotSupportedText);
    return outcome;
  }
  Print(console, SmartSupportedText);
  std::uint16_t status = 0;
  if (GetSmartStatus(platform, status, drive) == 0) {
    Print(console, SmartStatusFailedText);
    return 0;
  }
  Print(console, status == 1 ? SmartStatusOkText : SmartFailsDetectedText);
  SmartData smart;
  if (ReadSmartData(platform, smart, drive) == 0) {
    Print(console, ReadSmartDataFailedText);
  } else {
    PrintSmartAttributes(console, smart);
  }
  return 0;
}

// Everything after a successful IDENTIFY: the model line, then the action, which first needs
// the feature it acts on (SMART, or APM for the other three). Returns the outcome FinishRun
// reads: a change's own result, `outcome` (IDENTIFY's) when a SMART report finds no SMART,
// and 0 otherwise, so the run ends at the key prompt.
std::int32_t RunIdentifiedAction(ConsoleText& console, Platform& platform, DriveHandle drive,
                                 const CommandLine& commandLine, IdentifyData& identify,
                                 std::int32_t outcome) {
  wchar_t model[ModelTextCapacity];
  ExtractModelName(platform, identify, model);
  Print(console, DriveLineFormat, static_cast<int>(commandLine.driveIndex));
  Print(console, ModelTextFormat, model);

  if (commandLine.action == Action::SmartReport) {
    return ReportSmart(console, platform, drive, identify, outcome);
  }
  if (!IsApmSupported(identify)) {
    Print(console, ApmNotSupportedText);
    return 0;
  }
  Print(console, ApmSupportedText);
  if (commandLine.action == Action::ShowApmStatus) {
    ShowApmStatus(console, identify);
    return 0;
  }
  return ChangeApm(console, platform, drive, commandLine);
}

}  // namespace

std::int32_t RunAction(ConsoleText& console, Platform& platform, const CommandLine& commandLine) {
  DriveHandle drive = platform.OpenDrive(commandLine.drivePath);
  if (drive == InvalidDriveHandle) {
    Print(console, CantOpenDriveFormat, static_cast<int>(commandLine.driveIndex));
    return 0;
  }
  IdentifyData identify;
  std::int32_t outcome = GetHddId(platform, identify, drive);
  if (outcome == 0) {
    Print(console, GetHddIdFailedText);
  } else {
    outcome = RunIdentifiedAction(console, platform, drive, commandLine, identify, outcome);
  }
  platform.CloseDrive(drive);
  return outcome;
}
