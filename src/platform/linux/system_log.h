// Lines for the system log (syslog, which the journal collects) and standard error.
#pragma once

// Opens the system log under `identifier`, the name the journal shows for each line.
void OpenSystemLog(const char* identifier);

// One line, with a syslog priority (LOG_INFO, LOG_WARNING, LOG_ERR).
void WriteSystemLog(int priority, const char* line);

// True when standard error is the journal's own stream (systemd says so in JOURNAL_STREAM), so
// a line written to both would reach the journal twice.
bool StandardErrorIsJournal();

// One line and its line end to standard error, in one write.
void WriteErrorLine(const char* line);
