// A report line on standard error: whole with its line end while it fits the buffer, and cut
// at the buffer's end with the line end kept when it does not.
#include "platform/linux/system_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

// What WriteErrorLine(line) writes to standard error.
std::string ErrorOutput(const std::string& line) {
  int pipeEnds[2];
  EXPECT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  int saved = dup(STDERR_FILENO);
  dup2(pipeEnds[1], STDERR_FILENO);
  WriteErrorLine(line.c_str());
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(pipeEnds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t count; (count = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(count));
  }
  close(pipeEnds[0]);
  return out;
}

TEST(ErrorLine, WholeWhileItFitsAndCutAtTheBufferWithItsLineEnd) {
  // The buffer holds 1024 bytes with the terminator: 1022 characters and the line end.
  struct Case {
    std::size_t length;
    std::string expected;
  } cases[] = {
      {0, "\n"},
      {1021, std::string(1021, 'x') + "\n"},
      {1022, std::string(1022, 'x') + "\n"},
      {1023, std::string(1022, 'x') + "\n"},
      {5000, std::string(1022, 'x') + "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOutput(std::string(c.length, 'x')), c.expected) << c.length;
  }
}

}  // namespace
