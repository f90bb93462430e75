// The tool's entry on Linux: the POSIX start-up over the SG_IO platform.
#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_platform.h"
#include "platform/posix/startup.h"

int main(int argc, char** argv) {
  LinuxPlatform platform(SystemCalls());  // opens nothing before the start-up's checks
  return RunFromMain(platform, argc, argv);
}
