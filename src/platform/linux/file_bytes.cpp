#include "platform/linux/file_bytes.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileBytesResult ReadFileBytes(const char* path, std::uint8_t* bytes, std::size_t capacity,
                              std::size_t& size, int& error) {
  size = 0;
  error = 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = errno;
    return FileBytesResult::Unreadable;
  }
  struct stat info;
  bool stated = fstat(fd, &info) == 0;
  if (!stated) {
    error = errno;
    close(fd);
    return FileBytesResult::Unreadable;
  }
  if (!S_ISREG(info.st_mode)) {
    error = static_cast<int>(info.st_mode & S_IFMT);
    close(fd);
    return FileBytesResult::NotRegular;
  }
  // One byte past the capacity tells a full file from a longer one.
  for (;;) {
    std::uint8_t extra = 0;
    std::uint8_t* into = size < capacity ? bytes + size : &extra;
    std::size_t room = size < capacity ? capacity - size : 1;
    ssize_t count = read(fd, into, room);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      error = errno;
      close(fd);
      return FileBytesResult::Unreadable;
    }
    if (count == 0) break;
    if (into == &extra) {
      close(fd);
      return FileBytesResult::TooLarge;
    }
    size += static_cast<std::size_t>(count);
  }
  close(fd);
  return FileBytesResult::Read;
}

const char* FileKindText(int formatBits) {
  switch (static_cast<mode_t>(formatBits)) {
    case S_IFDIR:
      return "a folder";
    case S_IFIFO:
      return "a FIFO";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    case S_IFSOCK:
      return "a socket";
    default:
      return "not a file";
  }
}
