#ifndef ZARN_TEST_JOURNAL_COLLECTION_H
#define ZARN_TEST_JOURNAL_COLLECTION_H

// The collection the run journal's tests share: a script with every kind of
// change a run records, and the ways such a run is started and stopped.

#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace zarntest
{
const int JOURNAL_UPDATE = 47;

// A PSID tune with the given title; loadInData keeps its load address in
// the data, so a new title is written in place (else the tune is saved whole).
std::string journalTuneBytes(const std::string& title, bool loadInData);

// Headers written in place and whole, a directory made and one removed,
// moves, a replace, a delete; withError adds a block that fails.
void buildJournalCollection(Collection& c, bool withError);

RunOptions withArguments(const std::vector<std::string>& arguments);

// Stops the tool at its stopAt-th change or write to its journal (before
// it, or right after it), as tests/preload/stop_preload.cpp counts them.
RunOptions stoppedAt(long stopAt, int signal, bool after = false);

// The number of changes and journal writes (as the stop preload counts
// them) of a whole run of c under options.
long countedChanges(const Collection& c, RunOptions options = RunOptions());

// The number of changes and journal writes of a whole run of
// buildJournalCollection.
long journalChangeCount(bool withError);

// Writes the file whole.
void writeBytes(const std::string& path, const std::string& bytes);

// Makes to's tree a copy of from's, as cp -a makes it.
void copyCollection(const Collection& from, const Collection& to);

bool contains(const std::string& text, const std::string& part);

// The error log of update 47 a dry run printed under its heading; empty when
// it predicted none.
std::string predictedLog(const std::string& out);

// The lines of the list of changes (--list) of a run or a dry run, each
// with its line end; "[no list]" when there is none.
std::string listedChanges(const std::string& out);

// Options for a dry run, as asUser when that is not -1.
RunOptions dryRun(int asUser = -1);

// The error log of update JOURNAL_UPDATE in the update directory; empty
// when there is none.
std::string errorLogOf(const Collection& c);

// The whole collection, and a journal folder, handed over to the
// unprivileged user.
void handOverToNobody(const Collection& c);

// The counts of a dry run's summary of changes, by their labels.
std::map<std::string, long> summaryCounts(const std::string& out);

// The changes a real run of JOURNAL_UPDATE recorded in its journal, under
// the labels of the dry run's summary (bytes aside); those of the blocks it
// finished only, with finishedBlocksOnly.
std::map<std::string, long> journalCounts(const Collection& c, bool finishedBlocksOnly = false);
}  // namespace zarntest

#endif
