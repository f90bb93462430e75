// Standard output on POSIX systems: the whole message through write(2), and whether it is a
// terminal.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>

// The two calls the output loop makes, so tests can stand in for them.
using WriteCall = ssize_t (*)(int fd, const void* bytes, std::size_t count);
using PollCall = int (*)(struct pollfd* fds, nfds_t count, int timeoutMilliseconds);

// Writes all `count` bytes to standard output, again after EINTR. A non-blocking standard
// output (shared with a process that set O_NONBLOCK) that is full is waited on instead of
// dropped; on any other failure the rest of the bytes are dropped.
void WriteStandardOutput(WriteCall write, PollCall poll, const char* bytes, std::size_t count);

// True when standard output is a terminal.
bool StandardOutputIsTerminal();
