#include "platform/posix/standard_output.h"

#include <errno.h>
#include <unistd.h>

void WriteStandardOutput(WriteCall write, PollCall poll, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t written = write(STDOUT_FILENO, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd output{STDOUT_FILENO, POLLOUT, 0};
      int ready = poll(&output, 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || (output.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
      continue;
    }
    if (written <= 0) return;  // nowhere to write: the output is dropped
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
}

bool StandardOutputIsTerminal() {
  return isatty(STDOUT_FILENO) == 1;
}
