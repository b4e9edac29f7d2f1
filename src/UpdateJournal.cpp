// The run journal as the run driver uses it: start-up checks, recording a
// run, continuing an interrupted one, stop signals and --undo.
#include "UpdateJournal.h"

#include <csignal>
#include <ctime>
#include <iostream>
#include <string>
#include <unistd.h>

#include "FileLayer.h"
#include "Journal.h"
#include "RunLock.h"
#include "UpdatePrompt.h"
#include "zarnconfig.h"

namespace
{
const char* const CONTINUE_PROMPT = "Do you wish to continue? (y/n) : ";
// Printed after a journal failure, after the user declines to continue, and after a stop whose
// place was recorded.
const char* const WAYS_ON =
    "To go on from there, start the tool again; to take the run back, run ``zarnupdate --undo''.";
// The exit status of both ways a stop signal ends the run: stopAfterSignal and the handler's
// second-signal exit.
const int STOPPED_BY_SIGNAL_STATUS = 130;
// catchStopSignals installs the handler for these three, and restoreStopSignals puts them back to
// the default.
const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Only the signal handler sets this, and stopRequested reads it. The sig_atomic_t type makes the
// write from the handler well defined. catchStopSignals clears it again.
volatile sig_atomic_t stopSignalled = 0;
// Set by beginJournal and continueJournal only after the journal is open; the finish warning and
// the stop message name it.
std::string scriptInHand;  // the script name of the run being recorded

// 5123 -> "5,123"
std::string withThousands(long long number)
{
    // Commas are inserted from the right, so positions still to the left stay valid. For 1234567,
    // digits has 7 characters: inserting at 4 gives "1234,567", then at 1 gives "1,234,567". A
    // negative number loses its sign here and gets it back at the end.
    std::string digits = std::to_string(number < 0 ? -number : number);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return number < 0 ? "-" + digits : digits;
}

std::string errorsText(int errors)
{
    // 1 gives "1 error"; 0 and 2 give "0 errors" and "2 errors".
    return withThousands(errors) + (errors == 1 ? " error" : " errors");
}

// The first script line not done, as the user counts lines.
unsigned stoppedAtLine(const journal::Journal& j)
{
    unsigned line = j.haveDone ? j.lastDone.nextLine + 1 : 1;
    if (j.haveDone && j.lastDone.atEnd)
        line = static_cast<unsigned>(j.start.lines);
    if (j.start.lines > 0 && line > static_cast<unsigned>(j.start.lines))
        line = static_cast<unsigned>(j.start.lines);
    return line;
}

// Handed to journal::setStopHandler once a journal is open, so a failing journal write ends the
// run with -1 and tells how to go on.
[[noreturn]] void stopOnJournalFailure(const char* message)
{
    std::cerr << "\n" << message << "\n" << WAYS_ON << std::endl;
    myExit(-1);
}

void refuseFinishedRun(const journal::Journal& j)
{
    // Reached only for a journal that matches this script and is marked finished; nothing has been
    // changed yet.
    std::cerr << "Error: ``" << j.start.scriptName << "'' was already applied on "
              << journal::formatTime(j.finishedTime) << ", with " << errorsText(j.finishedErrors)
              << ".\n"
              << "Running it again would apply every change a second time. To apply it\n"
              << "afresh, take that run back first with ``zarnupdate --undo''." << std::endl;
    myExit(-1);
}

void refuseForeignJournal(const char* scriptName)
{
    // Reached when the script could not be hashed, or the journal is unreadable, or its recorded
    // name, size or hash differ from this script's.
    std::cerr << "Error: The run journal ``" << journal::journalPath(scriptName)
              << "'' does not belong to this\n``" << scriptName
              << "'' or cannot be read. Take that run back with ``zarnupdate --undo'',\n"
              << "or remove the folder ``" << journal::JOURNAL_DIR
              << "'' to give up taking it back." << std::endl;
    myExit(-1);
}

// An interrupted run of this very script: continue it or leave everything.
void askToContinue(const journal::Journal& j)
{
    // Returns only when readConfirmation accepts the answer; a refusal exits with 0 before
    // anything is touched.
    std::cout << "The previous run of " << j.start.scriptName << " stopped at line "
              << withThousands(stoppedAtLine(j)) << " of " << withThousands(j.start.lines)
              << ".\n"
              << "Continuing takes back what the block it stopped in had begun and goes on\n"
              << "from there. " << CONTINUE_PROMPT << std::flush;
    const bool yes = readConfirmation(std::cout);
    std::cout << std::endl;
    if (yes)
        return;
    std::cout << "Nothing was changed. " << WAYS_ON << std::endl;
    myExit(0);
}

JournalDecision decisionToContinue(const journal::Journal& j)
{
    // The release, size and hash come from the start record. The position to resume from is copied
    // only when a block was recorded as done; otherwise from keeps JournalDecision's defaults.
    JournalDecision decision;
    decision.continuing = true;
    decision.release = j.start.release;
    decision.scriptSize = j.start.scriptSize;
    decision.scriptHash = j.start.scriptHash;
    if (j.haveDone)
    {
        decision.from.nextLine = j.lastDone.nextLine;
        decision.from.atEnd = j.lastDone.atEnd;
        decision.from.mode = static_cast<mode_type>(j.lastDone.mode);
        decision.from.errors = j.lastDone.errors;
        decision.from.logLength = j.lastDone.logLength;
    }
    return decision;
}

[[noreturn]] void refuseToContinue(const journal::UndoSummary& cut)
{
    // Lists every path takeBack left untouched, then stops with -1 without running the script.
    std::cerr << "Error: What the interrupted block had begun could not be taken back:\n";
    for (const std::string& path : cut.left)
        std::cerr << "  ``" << path << "'' has changed since.\n";
    std::cerr << "Nothing more was changed. ``zarnupdate --undo'' takes back the run." << std::endl;
    myExit(-1);
}

void stopSignalHandler(int)
{
    if (stopSignalled)
    {
        filelayer::removeStandInsNow();
        _exit(STOPPED_BY_SIGNAL_STATUS);  // the second signal: at once
    }
    stopSignalled = 1;
}

// The run cut short may not have got as far as creating the log (or its
// record): then it is created now, recorded first like every change.
void openLogForAppending(std::ofstream& errorFile, const char* errorsFileName, uint64_t length)
{
    // An existing log is cut back to the length recorded with the last done block, which drops the
    // entries of the interrupted block. For example, with a logLength of 300 bytes, a 420-byte log
    // is cut back to 300. If truncate fails, the log is created afresh instead.
    if (access(errorsFileName, F_OK) != 0)
    {
        journal::beforeCreateLog(errorsFileName);
        createErrorLog(errorFile, errorsFileName);
    }
    else if (truncate(errorsFileName, static_cast<off_t>(length)) != 0)
        createErrorLog(errorFile, errorsFileName);
    // Reopened in append mode so the new entries follow the kept ones, whatever state
    // createErrorLog left the stream in.
    errorFile.close();
    errorFile.open(errorsFileName, std::ios::out | std::ios::app | std::ios::binary);
}
}  // namespace

void noteAppliedUpdate()
{
    // Only informs; without any journal it prints nothing.
    const std::string newest = journal::newestJournal();
    if (newest.empty())
        return;
    const journal::Journal j = journal::load(newest);
    std::cerr << (j.finished ? "``" + newest + "'' was applied on " + journal::formatTime(j.finishedTime)
                             : "A run of ``" + newest + "'' was interrupted")
              << "; ``zarnupdate --undo'' takes it back." << std::endl;
}

// Returns the default decision unless the newest journal is unfinished and its last done block
// reached the end of the script.
JournalDecision continueRunWithKeptScript()
{
    JournalDecision decision;
    const std::string newest = journal::newestJournal();
    if (newest.empty())
        return decision;
    const journal::Journal j = journal::load(newest);
    // Only a run cut short while it tidied up has put its script away.
    if (j.finished || !j.haveDone || !j.lastDone.atEnd)
        return decision;
    askToContinue(j);
    // Changes from index changesDone on belong to the block that was cut short; they are undone
    // before going on.
    const journal::UndoSummary cut = journal::takeBack(j.changes, j.changesDone);
    if (!cut.left.empty())
        refuseToContinue(cut);
    decision = decisionToContinue(j);
    return decision;
}

JournalDecision checkJournalAtStart(const char* scriptName, const char* scriptPath)
{
    JournalDecision decision;
    // The hash is taken before the journal is looked at. Without a journal this is a fresh run,
    // and the size and hash go on to beginJournal.
    const bool hashed = journal::hashFile(scriptPath, decision.scriptSize, decision.scriptHash);
    const journal::Journal j = journal::load(scriptName);
    if (!j.present)
        return decision;
    if (!hashed || !j.readable || j.start.scriptName != scriptName ||
        j.start.scriptSize != decision.scriptSize || j.start.scriptHash != decision.scriptHash)
        refuseForeignJournal(scriptName);
    if (j.finished)
        refuseFinishedRun(j);
    // askToContinue either returns on consent or exits, so reaching the next line means
    // continuing.
    askToContinue(j);
    return decisionToContinue(j);
}

void beginJournal(const char* scriptName, const JournalDecision& decision, int lines,
                  std::ofstream& errorFile, const char* errorsFileName)
{
    journal::StartRecord start;
    start.scriptName = scriptName;
    start.scriptSize = decision.scriptSize;
    start.scriptHash = decision.scriptHash;
    start.release = ZARNversion_found;
    start.lines = lines;
    start.time = static_cast<int64_t>(std::time(nullptr));
    std::string error;
    // A journal that cannot be started ends the run before any change is made.
    if (!journal::begin(start, error))
    {
        std::cerr << "\nError: Could not create the run journal ``" << journal::journalPath(scriptName)
                  << "'' (" << error << ").\n"
                  << "Nothing was changed. ``zarnupdate --no-journal'' runs the update without it,\n"
                  << "but then an interrupted run cannot be continued and no run can be undone."
                  << std::endl;
        myExit(-1);
    }
    // Set only after begin succeeded, so journal failures are reported with this script's name.
    scriptInHand = scriptName;
    journal::setStopHandler(stopOnJournalFailure);
    // A log left by an earlier run is kept for the undo.
    if (access(errorsFileName, F_OK) == 0)
        filelayer::removeEntry(errorsFileName);
    // The creation is recorded before the log is created, like every other change.
    journal::beforeCreateLog(errorsFileName);
    createErrorLog(errorFile, errorsFileName);
}

void continueJournal(const char* scriptName, const JournalDecision& decision,
                     std::ofstream& errorFile, const char* errorsFileName)
{
    // The journal is read again so the interrupted block's changes are taken back before anything
    // new runs.
    const journal::Journal j = journal::load(scriptName);
    const journal::UndoSummary cut = journal::takeBack(j.changes, j.changesDone);
    if (!cut.left.empty())
        refuseToContinue(cut);
    std::string error;
    // Recording resumes at doneLength, the end of the last complete record.
    if (!journal::reopen(scriptName, j.doneLength, error))
    {
        std::cerr << "Error: Could not write the run journal ``" << journal::journalPath(scriptName)
                  << "'' (" << error << ")." << std::endl;
        myExit(-1);
    }
    scriptInHand = scriptName;
    journal::setStopHandler(stopOnJournalFailure);
    openLogForAppending(errorFile, errorsFileName, decision.from.logLength);
}

void finishJournal(int errorCount)
{
    // A run without a journal has nothing to finish.
    if (!journal::isRecording())
        return;
    // A failed end record only warns; the run's changes stand.
    if (!journal::finish(errorCount))
        std::cerr << "Warning: Could not record the end of the run in ``"
                  << journal::journalPath(scriptInHand) << "''." << std::endl;
}

void catchStopSignals()
{
    stopSignalled = 0;
    // An empty sa_mask blocks no further signals while the handler runs, so a second signal can
    // arrive during the first.
    struct sigaction action = {};
    action.sa_handler = stopSignalHandler;
    action.sa_flags = SA_RESTART;  // reads and writes in progress go on
    sigemptyset(&action.sa_mask);
    for (const int signal : STOP_SIGNALS)
        sigaction(signal, &action, nullptr);
}

void restoreStopSignals()
{
    for (const int signal : STOP_SIGNALS)
        std::signal(signal, SIG_DFL);
}

bool stopRequested()
{
    return stopSignalled != 0;
}

void stopAfterSignal(unsigned line, int lines)
{
    const bool recorded = journal::flush();
    const unsigned next = lines > 0 && line >= static_cast<unsigned>(lines) ? static_cast<unsigned>(lines) : line + 1;
    std::cout << std::endl;
    std::cerr << "\nStopped at line " << withThousands(next) << " of " << withThousands(lines)
              << " of " << scriptInHand << ".\n"
              << (recorded ? WAYS_ON : "The run journal could not record where; ``zarnupdate --undo'' takes the run back.")
              << std::endl;
    myExit(STOPPED_BY_SIGNAL_STATUS);
}

// These fields are what decisionToContinue later reads back as the position to resume from.
void recordBlockDone(const ScriptPosition& position)
{
    journal::BlockDone done;
    done.nextLine = position.nextLine;
    done.atEnd = position.atEnd;
    done.mode = position.mode;
    done.errors = position.errors;
    done.logLength = position.logLength;
    journal::blockDone(done);
}

void runUndo()
{
    std::cout << "\nZARN Update Tool   Version " << ZARN_VERSION << "\n\n";
    // The collection is held before anything is removed or reverted.
    runlock::holdCollection();
    journal::removeStagedFiles();
    const std::string newest = journal::newestJournal();
    if (newest.empty())
    {
        // The journal folder is tidied even when there is no run to take back.
        journal::removeEmptyJournals();
        std::cerr << "Error: There is no run to take back: no run journal in ``" << journal::JOURNAL_DIR
                  << "''.\n(``zarnupdate --undo'' must be run from within the ZARN update directory.)"
                  << std::endl;
        myExit(-1);
    }
    const journal::Journal j = journal::load(newest);
    std::cout << "Taking back the run of " << newest << " begun on " << journal::formatTime(j.start.time)
              << (j.finished ? ", finished with " + errorsText(j.finishedErrors) : ", interrupted")
              << ".\n";
    // Starting at 0 takes back every recorded change, not just the interrupted block's.
    const journal::UndoSummary summary = journal::takeBack(j.changes, 0);
    for (const std::string& path : summary.left)
        std::cerr << "Left as found, changed since the run: ``" << path << "''\n";
    std::cout << "Reverted: " << summary.reverted << ", already as before: " << summary.asBefore
              << ", left because changed since: " << summary.left.size() << ".\n";
    if (!summary.left.empty())
    {
        std::cout << std::flush;
        std::cerr << "Not everything was taken back. The run journal stays: after sorting out the\n"
                  << "files named above, ``zarnupdate --undo'' can be run again." << std::endl;
        myExit(-1);
    }
    // The journal is removed only when nothing was left, so a partial undo can be run again.
    journal::removeJournal(newest);
    std::cout << "The run is taken back; " << newest << " can be applied again." << std::endl;
    myExit(0);
}
