#include "platform/posix/key_wait.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/raw_mode.h"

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

// The bytes of the UTF-8 character that `lead` starts: 2 to 4 for a lead byte, else 1 (ASCII,
// and any byte that cannot start a character, which is a key of its own).
std::size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

// True when `bytes` hold one whole character: all its continuation bytes (10xxxxxx), or a
// byte that cannot continue it, which ends a malformed one.
bool IsCompleteCharacter(const unsigned char* bytes, std::size_t count) {
  if (count >= Utf8Length(bytes[0])) return true;
  return count > 1 && (bytes[count - 1] & 0xC0) != 0x80;
}

}  // namespace

bool IsCompleteKey(const unsigned char* bytes, std::size_t count) {
  if (count == 0) return false;
  if (bytes[0] != Escape) return IsCompleteCharacter(bytes, count);
  if (count == 1) return false;
  if (bytes[1] == '[') {
    // CSI: parameter and intermediate bytes, then one final byte 0x40..0x7E. The Linux
    // console's F1..F5 are ESC [ [ and one letter.
    if (count == 2) return false;
    if (bytes[2] == '[') return count >= 4;
    unsigned char last = bytes[count - 1];
    return last >= 0x40 && last <= 0x7E;
  }
  if (bytes[1] == 'O') return count >= 3;            // SS3: one more byte (F1..F4, keypad)
  return IsCompleteCharacter(bytes + 1, count - 1);  // Alt+key: ESC and the key's character
}

void WaitForTerminalKey() {
  int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  termios saved;
  if (tcgetattr(fd, &saved) == 0) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    RawModeHold hold;
    if (EnterRawMode(fd, saved, raw, hold)) {
      ReadOneKey(fd);
      // The rest of a pasted line would otherwise reach the shell and run there.
      tcflush(fd, TCIFLUSH);
      LeaveRawMode(hold);
    }
  }
  close(fd);
}
