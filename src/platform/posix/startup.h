// The start of a run on POSIX systems, shared by every POSIX platform's main().
#pragma once

#include "platform/platform.h"

// Makes the process safe to run (closed standard descriptors filled from /dev/null, SIGPIPE
// ignored), widens the argument bytes to wide text and runs the tool on `platform`. Must be
// called before anything opens a descriptor. Returns the exit code, always 0.
int RunFromMain(Platform& platform, int argc, char** argv);
