#ifndef UPDATEJOURNAL_H
#define UPDATEJOURNAL_H

// The run driver's side of the run journal (Journal.h): what the tool does
// at start-up when it finds a journal, how a run is recorded and continued,
// interrupt signals during the script run, and `zarnupdate --undo`.

#include <cstdint>
#include <fstream>

#include "Update.h"

// What the start-up check decided.
struct JournalDecision
{
    bool continuing = false;  // an interrupted run of this script goes on
    ScriptPosition from;
    unsigned release = 0;     // the installed release when that run began
    uint64_t scriptSize = 0;
    uint64_t scriptHash = 0;
    bool cutBlockTakenBack = false;  // what the block it stopped in had begun
    int takenBack = 0;               // the changes that took back
};

// After the "no update script" stop: names the update a journal says was
// applied, and how to take it back. Prints nothing without a journal.
void noteAppliedUpdate();

// When no script is found: a run cut short while it tidied up at its end
// (its script already in the journal's folder) may be continued. Yes takes
// back its tidying up, which puts the script back (in the model of the tree
// for a dry run).
JournalDecision continueRunWithKeptScript(bool dryRun);

// Looks for the journal of scriptName (script at scriptPath) as soon as the
// script is found. A damaged journal, one of another format version and a
// finished run are refused (exit 255); an interrupted run of this very
// script asks whether to continue (no: exit 0), or with useJournal false
// (--no-journal) is refused too.
JournalDecision checkJournalAtStart(const char* scriptName, const char* scriptPath, bool useJournal);

// A script that is byte for byte the one the documents directory holds under
// its name was applied already: refused (exit 255).
void refuseArchivedScript(const char* scriptPath, const char* archivedPath);

// Removes the complete files that killed runs staged in the journal's folder
// and never renamed into the tree.
void removeLeftStagedFiles();

// Stops the start (exit 255, nothing changed) when the folders' permissions
// keep a new run of scriptName from making its journal; a dry run asks it
// where the run would begin its journal.
void checkJournalCanBegin(const char* scriptName);

// Begins the journal of a new run and creates the error log; stops the run
// (exit 255, nothing changed) when the journal cannot be made.
void beginJournal(const char* scriptName, const JournalDecision& decision, int lines,
                  std::ofstream& errorFile, const char* errorsFileName);

// Takes back the block an interrupted run was cut in and opens the error
// log cut back to the last finished block.
void continueJournal(const char* scriptName, const JournalDecision& decision,
                     std::ofstream& errorFile, const char* errorsFileName);

// The dry run's continueJournal: the same checks, and the block taken back
// in the model of the tree (Overlay.h), unless that was done already.
void continueInModel(const char* scriptName, JournalDecision& decision, const char* errorsFileName);

// Records the end of the run; a failure is reported, not fatal.
void finishJournal(int errorCount);

// SIGINT, SIGTERM and SIGHUP while the script runs: the block in hand is
// finished, then stopAfterSignal ends the run. A second signal ends it at
// once. Outside the script run they keep their default effect. A closed
// standard output (SIGPIPE) stops the run the same way, from the script run
// to the end of the process, however often it is met.
void catchStopSignals();
void restoreStopSignals();
bool stopRequested();
[[noreturn]] void stopAfterSignal(unsigned line, int lines);

// Records that a block is done with the interpreter in the given state.
void recordBlockDone(const ScriptPosition& position);

// zarnupdate --undo, after the banner and the check that the tool runs in
// the collection's update directory: takes back the last run. Never returns.
[[noreturn]] void runUndo();

#endif
