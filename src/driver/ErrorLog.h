#ifndef ERRORLOG_H
#define ERRORLOG_H

#include <string>

// The error log as the run driver sees it: whether it can be written where
// the run writes it, asked before the run changes anything, and the entries
// that a failed write kept out of it, shown when the run ends.

// Stops the start (exit 255, nothing changed) when the run could not write
// the error log errorsFileName: anything but a regular file at its name (a
// symbolic link, a FIFO, a device, a directory), or no permission to write
// it. madeAnew: the run makes a new log (a recorded run moves an old one
// into the journal's keeping first); otherwise it writes an existing log in
// place, and makes one only where there is none.
void refuseUnusableErrorLog(const char* errorsFileName, bool madeAnew);

// The same stop for a log that could not be made after all.
[[noreturn]] void refuseErrorLog(const char* errorsFileName, int error);

// The error log of the script scriptName, as the tool names it:
// Errors47.zrn for Update47.zrn.
std::string errorLogNameOf(const std::string& scriptName);

// After a run whose log failed: why, and the entries that did not reach it,
// on standard error. Nothing when every entry reached the log.
void reportUnloggedEntries(const char* errorsFileName, int errorCount);

#endif
