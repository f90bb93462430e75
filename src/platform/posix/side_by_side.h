// Work done side by side: one thread per item, so one slow item holds up no other.
#pragma once

// The most items one call runs.
constexpr int SideBySideCapacity = 256;

// Runs work(context, i) for each i in 0..count-1 (count at most SideBySideCapacity), each on
// a thread of its own, and returns when every one has ended. An item whose thread cannot be
// started runs on the calling thread, after the others have started.
void RunSideBySide(int count, void (*work)(void* context, int index), void* context);
