// The system calls the Linux platform makes, gathered so tests can stand in for them.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

struct LinuxCalls {
  int (*open)(const char* path, int flags);
  int (*fstat)(int fd, struct stat* info);
  int (*ioctl)(int fd, unsigned long request, void* argument);
  int (*close)(int fd);
  ssize_t (*write)(int fd, const void* bytes, std::size_t count);
  int (*poll)(struct pollfd* fds, nfds_t count, int timeoutMilliseconds);
};

// The real system calls.
LinuxCalls SystemCalls();
