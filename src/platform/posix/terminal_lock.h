// Turns on one terminal: copies of the tool that wait for a key on the same terminal at the same
// time (`a & b & wait`) wait one after the other, so each saves the mode the one before it
// restored, and each key ends one wait.
#pragma once

// Waits for the lock of the terminal `fd` (the controlling terminal): an exclusive flock on
// the terminal device itself, the file ttyname() names for a standard descriptor on it, which
// every copy on it shares (/dev/tty is one file for every terminal). `lock` is its
// descriptor, or -1 when the device cannot be found or locked (no standard descriptor is on
// the terminal; the wait then goes on without turns). False, with no lock, when the process
// left the foreground while waiting for its turn and cannot get back there (see
// AwaitForegroundToWrite): it must not wait at all.
bool LockTerminal(int fd, int& lock);

// Lets the next copy have its turn. -1 is no lock.
void UnlockTerminal(int lock);
