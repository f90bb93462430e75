#include "platform/posix/key_wait.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr unsigned char Escape = 0x1B;
// The longest key sequence kept; longer ones are drained as they arrive without being kept.
constexpr std::size_t KeyCapacity = 32;
// Bytes of one escape sequence arrive together; a pause this long ends the sequence.
constexpr int SequenceGapMilliseconds = 50;

// Reads one byte. Returns 1 on a byte, 0 when nothing arrived within `timeout`
// milliseconds (-1: wait for ever), -1 on end of input or an error.
int ReadByte(int fd, unsigned char& byte, int timeout) {
  for (;;) {
    if (timeout >= 0) {
      pollfd ready{fd, POLLIN, 0};
      int polled = poll(&ready, 1, timeout);
      if (polled < 0 && errno == EINTR) continue;
      if (polled < 0) return -1;
      if (polled == 0) return 0;
    }
    ssize_t got = read(fd, &byte, 1);
    if (got == 1) return 1;
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

bool SetMode(int fd, const termios& mode) {
  for (;;) {
    if (tcsetattr(fd, TCSANOW, &mode) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void ReadOneKey(int fd) {
  unsigned char key[KeyCapacity];
  std::size_t count = 0;
  unsigned char byte = 0;
  if (ReadByte(fd, byte, -1) != 1) return;
  key[count++] = byte;
  while (!IsCompleteKey(key, count)) {
    if (ReadByte(fd, byte, SequenceGapMilliseconds) != 1) return;
    if (count < KeyCapacity) {
      key[count++] = byte;
    } else {
      key[KeyCapacity - 1] = byte;  // keep looking for the final byte
    }
  }
}

}  // namespace

bool IsCompleteKey(const unsigned char* bytes, std::size_t count) {
  if (count == 0) return false;
  if (bytes[0] != Escape) return true;
  if (count == 1) return false;
  if (bytes[1] == '[') {
    // CSI: parameter and intermediate bytes, then one final byte 0x40..0x7E. The Linux
    // console's F1..F5 are ESC [ [ and one letter.
    if (count == 2) return false;
    if (bytes[2] == '[') return count >= 4;
    unsigned char last = bytes[count - 1];
    return last >= 0x40 && last <= 0x7E;
  }
  if (bytes[1] == 'O') return count >= 3;  // SS3: one more byte (F1..F4, keypad)
  return true;                             // Alt+key: ESC and the key
}

void WaitForTerminalKey() {
  int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  termios saved;
  if (tcgetattr(fd, &saved) == 0) {
    termios raw = saved;
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~(IXON | IXOFF);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW, not TCSAFLUSH: a key pressed before the prompt still ends the wait.
    if (SetMode(fd, raw)) {
      ReadOneKey(fd);
      SetMode(fd, saved);
    }
  }
  close(fd);
}
