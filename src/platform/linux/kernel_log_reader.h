// Reading the kernel's log record by record from /dev/kmsg, from its end on.
#pragma once

#include <cstddef>

#include "keep/watch_run.h"

// Opens the log for reading without blocking, placed after its last record, so only what the
// kernel logs from now on is read; -1 when it cannot be opened.
int OpenKernelLog(const char* path);

// Waits at most `timeoutMs` (-1: without limit) for the next record. Lost when the kernel
// overwrote records before they were read: the next read goes on with the oldest one kept.
WatchRead ReadKernelLogRecord(int fd, int timeoutMs, char* bytes, std::size_t capacity,
                              std::size_t& size);
