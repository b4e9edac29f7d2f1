#ifndef DRYRUN_H
#define DRYRUN_H

#include <fstream>

#include "UpdateJournal.h"

// The dry run's ends: its error log lives in memory (an anonymous file, so
// that the script's code writes it as it writes the real one), and the
// closing report prints it with a summary of the changes the overlay
// (Overlay.h) took instead of the disk.
namespace dryrun
{
// Opens errorFile on the in-memory log; a continued run starts it with the
// log the interrupted run had written up to its stop point.
void openLog(std::ofstream& errorFile, const char* errorsFileName, const JournalDecision& journal);

// Prints the log under a heading, the summary and the verdict, and exits:
// 0 the update would succeed, 1 it would log errors. A quiet run prints
// only the log, when there is one, and the verdict.
// changes, where given (--list), is printed after the log.
[[noreturn]] void finish(std::ofstream& errorFile, int errorCount, const char* errorsFileName,
                         bool quiet, const ChangeList* changes);
}  // namespace dryrun

#endif
