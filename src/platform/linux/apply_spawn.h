// Starting kestrune-apply's after-reset run of one disk as a process of its own, so the
// watcher that starts it never waits for a disk.
#pragma once

// Starts `program --config FILE --after-reset NODE` and returns at once; false when it could
// not be started. The watcher ignores SIGCHLD, so the kernel reaps the runs; they get the
// default disposition back.
bool StartAfterResetRun(const char* program, const char* configPath, const char* node);
