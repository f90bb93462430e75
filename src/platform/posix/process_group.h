// The tool's process group as job control sees it: whether any shell can still bring it back to
// the terminal's foreground.
#pragma once

// True when the calling process's group is orphaned: no live member has a parent in another
// group of the same session, so no shell of the session will hand it the terminal again. Read
// from /proc; false when /proc cannot be read (then the group is taken to have its shell).
bool GroupIsOrphaned();
