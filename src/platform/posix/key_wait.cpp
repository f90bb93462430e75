#include "platform/posix/key_wait.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/foreground.h"
#include "platform/posix/process_group.h"
#include "platform/posix/raw_mode.h"
#include "platform/posix/terminal_lock.h"

namespace {

constexpr unsigned char Escape = 0x1B;
// The longest key sequence kept; longer ones are drained as they arrive without being kept.
constexpr std::size_t KeyCapacity = 32;
// Bytes of one escape sequence arrive together; a pause this long ends the sequence.
constexpr int SequenceGapMilliseconds = 50;
// How long the wait sleeps between looks at whose terminal it is (foreground group, mode).
constexpr int LookMilliseconds = 50;
// After the key, input is discarded until none has come for this long, or for this long in
// all: a paste the terminal delivers in parts then never reaches the shell.
constexpr int QuietMilliseconds = 150;
constexpr int DrainLimitMilliseconds = 2000;
// A key left unread this long under a mode that is not canonical: no pager is reading it.
constexpr int UnreadKeyMilliseconds = 1000;
constexpr int OutputDescriptors[] = {STDOUT_FILENO, STDERR_FILENO};
// Input is discarded this much at a read.
constexpr std::size_t DrainBlockBytes = 4096;
// After the parent's end, how many looks apart the wait asks whether its group is an orphan.
constexpr int OrphanLookEvery = 5;

long long NowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads what is due within `timeout` milliseconds, up to `capacity` bytes. Returns the count
// read, 0 when nothing came in time, -1 on end of input or an error (EIO: the terminal hung up,
// or this process is no longer its reader).
ssize_t ReadDue(int fd, unsigned char* bytes, std::size_t capacity, int timeout) {
  long long deadline = NowMilliseconds() + timeout;
  for (;;) {
    ssize_t got = read(fd, bytes, capacity);
    if (got > 0) return got;
    if (got == 0) return -1;
    if (errno != EINTR && errno != EAGAIN) return -1;
    long long left = deadline - NowMilliseconds();
    if (left <= 0) return 0;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left)) < 0 && errno != EINTR) return -1;
  }
}

int ReadByte(int fd, unsigned char& byte, int timeout) {
  return static_cast<int>(ReadDue(fd, &byte, 1, timeout));
}

// Reads the rest of the key whose first byte is `first`, up to its last byte. Bytes past the
// kept ones are read and dropped while the sequence goes on.
void ReadRestOfKey(int fd, unsigned char first) {
  unsigned char key[KeyCapacity];
  std::size_t count = 0;
  key[count++] = first;
  unsigned char byte = 0;
  while (!IsCompleteKey(key, count)) {
    if (ReadByte(fd, byte, SequenceGapMilliseconds) != 1) return;
    if (count < KeyCapacity) {
      key[count++] = byte;
    } else {
      key[KeyCapacity - 1] = byte;  // keep looking for the final byte
    }
  }
}

// Waits until a key's first byte can be read in the wait's own raw mode, and reads it. While
// another program's mode is on the terminal (a pager in the same pipeline), nothing is read;
// once the terminal is back in the saved mode, and has stayed so for a look, the raw mode is set
// again. Out of the foreground nothing is read or set, and nothing asks job control to stop the
// group (see AwaitForegroundQuietly). False when the wait must end without a key: the group can
// no longer reach the foreground (an orphan), the terminal hung up or went away, or the tool
// was stopped and continued in its shell's own group.
bool ReadFirstByte(int fd, unsigned char& byte) {
  // Without job control the tool runs in the shell's own group, so the foreground cannot tell
  // the two apart: once the tool has been stopped the shell may have gone on to its prompt and
  // its next command, whose keys these are. Continued there, the wait ends.
  bool shellsGroup = getpgrp() == getsid(0);
  int savedLooks = 0;
  for (int look = 0;; ++look) {
    if (ParentEndedSinceRawMode() && look % OrphanLookEvery == 0 && GroupIsOrphaned()) {
      WriteBackSavedModeAsOrphan();
      return false;
    }
    if (!IsForeground(fd)) {
      if (!AwaitForegroundQuietly(fd)) {
        WriteBackSavedModeAsOrphan();  // an orphan, or a terminal that hung up
        return false;
      }
      savedLooks = 0;
      continue;
    }
    TerminalMode mode = CurrentTerminalMode();
    if (mode == TerminalMode::Unreadable) return false;
    if (shellsGroup && ContinuedSinceRawMode()) return false;
    if (mode == TerminalMode::Saved && ++savedLooks > 1) {
      // A pager that put the saved mode back may be handing the terminal to a sub-shell (its
      // shell escape), which takes the foreground a moment later.
      if (!RetakeRawMode()) return false;
      continue;
    }
    if (mode != TerminalMode::Saved) savedLooks = 0;
    if (mode != TerminalMode::Raw) {
      poll(nullptr, 0, LookMilliseconds);  // someone else's mode: not ours to read under
      continue;
    }
    pollfd ready{fd, POLLIN, 0};
    int polled = poll(&ready, 1, LookMilliseconds);
    if (polled < 0 && errno != EINTR) return false;
    if (polled <= 0) continue;
    if ((ready.revents & (POLLERR | POLLNVAL)) != 0) return false;
    // Looked at again: the shell may have taken the terminal back since the byte arrived.
    if (!IsForeground(fd) || CurrentTerminalMode() != TerminalMode::Raw) continue;
    ssize_t got = read(fd, &byte, 1);
    if (got == 1) return true;
    if (got == 0 || (errno != EINTR && errno != EAGAIN)) return false;
  }
}

// Reads and drops input until none has come for QuietMilliseconds (DrainLimitMilliseconds at
// most), then discards whatever the terminal still holds. Read in blocks: a paste of megabytes
// is gone well within the limit.
void DrainInput(int fd) {
  long long end = NowMilliseconds() + DrainLimitMilliseconds;
  unsigned char discarded[DrainBlockBytes];
  while (NowMilliseconds() < end && IsForeground(fd)) {
    if (ReadDue(fd, discarded, sizeof discarded, QuietMilliseconds) <= 0) break;
  }
  if (IsForeground(fd)) tcflush(fd, TCIFLUSH);
}

// Ends standard output and standard error where they are not the terminal (a pipe, a file):
// everything is written by now and nothing follows the key, and a pager or `watch` reading the
// pipe sees the end of its input and can quit or show it.
void EndRedirectedOutput() {
  for (int standard : OutputDescriptors) {
    if (isatty(standard) == 1) continue;
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    if (null != standard) {
      dup2(null, standard);
      close(null);
    }
  }
}

// True when input waits on the terminal to be read.
bool InputPending(int fd) {
  pollfd ready{fd, POLLIN, 0};
  return poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0;
}

// The mode to write back after the wait. With output redirected, a pager in the pipeline may
// be starting beside the tool: one that set its mode first has it set still (not canonical)
// and puts the user's back when it quits, so such a mode is waited out; and a mode is taken
// only once it has held still for a moment, so a pager setting its own just then is seen.
// A pager reads each key as it comes: input left unread under a still mode that is not
// canonical says no program is reading the terminal (one left in that mode, output to `cat`
// or a file), so that mode is the one to keep, and the key waiting there ends the wait.
bool TakeSavedMode(int fd, bool outputRedirected, termios& saved) {
  termios before;
  bool looked = false;
  long long unreadSince = -1;
  for (;;) {
    if (!IsForeground(fd) && !AwaitForegroundQuietly(fd)) return false;
    if (tcgetattr(fd, &saved) != 0) return false;
    if (!outputRedirected) return true;
    bool still = looked && SameMode(before, saved);
    if (still && (saved.c_lflag & ICANON) != 0) return true;
    if (!still || !InputPending(fd)) {
      unreadSince = -1;
    } else if (unreadSince < 0) {
      unreadSince = NowMilliseconds();
    } else if (NowMilliseconds() - unreadSince >= UnreadKeyMilliseconds) {
      return true;
    }
    before = saved;
    looked = true;
    poll(nullptr, 0, LookMilliseconds);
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
  int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  bool outputRedirected = isatty(STDOUT_FILENO) != 1;  // a pager may share the terminal
  EndRedirectedOutput();
  int lock = -1;
  termios saved;
  // The mode is saved only in the foreground, and only once the copies before it on this
  // terminal have put theirs back.
  if (AwaitForegroundToWrite(fd) && LockTerminal(fd, lock) &&
      TakeSavedMode(fd, outputRedirected, saved)) {
    RawModeHold hold;
    if (EnterRawMode(fd, saved, hold)) {
      unsigned char first = 0;
      if (ReadFirstByte(fd, first)) {
        ReadRestOfKey(fd, first);
        DrainInput(fd);
      }
      LeaveRawMode(hold);
    }
  }
  UnlockTerminal(lock);
  close(fd);
}
