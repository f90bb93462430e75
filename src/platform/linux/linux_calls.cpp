#include "platform/linux/linux_calls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// open and ioctl take variable arguments; the table holds fixed signatures.
int OpenPath(const char* path, int flags) {
  return ::open(path, flags);
}

int IoControl(int fd, unsigned long request, void* argument) {
  return ::ioctl(fd, request, argument);
}

}  // namespace

LinuxCalls SystemCalls() {
  return LinuxCalls{&OpenPath, &::fstat, &IoControl, &::close, &::write, &::poll};
}
