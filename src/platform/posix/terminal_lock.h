// Turns on one terminal: copies of the tool that wait for a key on the same terminal at the same
// time (`a & b & wait`) wait one after the other, so each saves the mode the one before it
// restored, and each key ends one wait.
#pragma once

// Waits for the lock of the terminal `fd` (the controlling terminal): an exclusive flock on
// the terminal device itself, the file ttyname() names for a standard descriptor on it, which
// every copy on it shares (/dev/tty is one file for every terminal). `lock` is its
// descriptor, or -1 when the device cannot be found or locked (no standard descriptor is on
// the terminal; the wait then goes on without turns). A turn that cannot come is not waited
// for: when the lock is held while the terminal stays in line mode for a second in the
// foreground, its holder is not reading keys (a copy stopped at its turn, another program that
// locked the device), and the wait goes on without turns, -1. Out of the foreground it waits
// quietly (AwaitForegroundQuietly). False, with no lock, when the process cannot get back to
// the foreground: it must not wait at all.
bool LockTerminal(int fd, int& lock);

// Lets the next copy have its turn. -1 is no lock.
void UnlockTerminal(int lock);
