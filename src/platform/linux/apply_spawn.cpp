#include "platform/linux/apply_spawn.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>  // environ

bool StartAfterResetRun(const char* program, const char* configPath, const char* node) {
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return false;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // posix_spawn takes the words as char* const*; it writes none of them.
  char* const argv[] = {const_cast<char*>("kestrune-apply"),
                        const_cast<char*>("--config"),
                        const_cast<char*>(configPath),
                        const_cast<char*>("--after-reset"),
                        const_cast<char*>(node),
                        nullptr};
  pid_t child = 0;
  int failed = posix_spawn(&child, program, nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  return failed == 0;
}
