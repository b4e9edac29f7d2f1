// The run journal as the run driver uses it: start-up checks, recording a
// run, continuing an interrupted one, stop signals and --undo.
#include "UpdateJournal.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ErrorLog.h"
#include "FileLayer.h"
#include "Journal.h"
#include "Overlay.h"
#include "Placement.h"
#include "RunLock.h"
#include "UpdatePrompt.h"

namespace
{
const char* const CONTINUE_PROMPT = "Do you wish to continue? (y/n) : ";
const char* const WAYS_ON =
    "To go on from there, start the tool again; to take the run back, run ``zarnupdate --undo''.";
const int STOPPED_BY_SIGNAL_STATUS = 130;
const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t stopSignalled = 0;
volatile sig_atomic_t outputClosed = 0;
std::string scriptInHand;  // the script name of the run being recorded
std::unique_ptr<journal::Writer> writer;  // while a run is recorded

std::string errorsText(int errors)
{
    return std::to_string(errors) + (errors == 1 ? " error" : " errors");
}

journal::Limits scriptLimits()
{
    journal::Limits limits;
    limits.modes = NO_MODE + 1;
    return limits;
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

[[noreturn]] void stopOnJournalFailure(const char* message)
{
    std::cerr << "\n" << message << "\n" << WAYS_ON << std::endl;
    myExit(-1);
}

// The folders journals are read from; a folder that is not a real directory
// of this user is never read or written through.
std::vector<journal::Folder> journalFolders()
{
    std::vector<journal::Folder> folders;
    std::string error;
    if (journal::openFolders(folders, error))
        return folders;
    std::cerr << "Error: The run journal's folder cannot be trusted: " << error << ".\n"
              << "Nothing was changed. Check that folder, or remove it to give up taking a run back."
              << std::endl;
    myExit(-1);
}

[[noreturn]] void refuseJournal(const journal::Journal& j)
{
    std::cerr << "Error: " << journal::refusalText(j) << "\n"
              << "Nothing was changed, and the journal and its kept files are left as they are.\n"
              << "Look into ``" << j.folderPath << "'', or remove that folder to give up taking\n"
              << "the run back." << std::endl;
    myExit(-1);
}

[[noreturn]] void refuseUntrustedFolder(const std::string& error)
{
    std::cerr << "Error: The run journal's folder cannot be trusted: " << error << ".\n"
              << "Nothing was changed." << std::endl;
    myExit(-1);
}

// Files in a kept folder whose journal is missing or empty (as a power cut
// can leave it) may be the only copies of what a run took out of the tree:
// a start that would remove them refuses instead and names them.
void refuseUnjournalledKeptFiles(const journal::Folder& folder, const std::string& scriptName)
{
    const size_t SHOWN = 20;
    std::vector<std::string> names;
    std::string error;
    if (!journal::keptEntries(folder, scriptName, names, error))
        refuseUntrustedFolder(error);
    if (names.empty())
        return;
    const std::string kept = folder.path + "/" + journal::keptFolderName(scriptName);
    std::string listing;
    for (size_t i = 0; i < names.size() && i < SHOWN; ++i)
        listing += "  ``" + kept + "/" + names[i] + "''\n";
    if (names.size() > SHOWN)
        listing += "  and " + std::to_string(names.size() - SHOWN) + " more\n";
    std::cerr << "Error: ``" << kept << "'' holds files that a run of " << scriptName
              << " took out of\nthe collection, but there is no run journal to say where they belong (it is\n"
              << "missing or empty, as a power cut can leave it):\n"
              << listing
              << "They may be the only copies of tunes that run removed or replaced, so nothing\n"
              << "was changed. Put back what you need from them by hand (or restore the\n"
              << "collection from your backup), then remove that folder to go on." << std::endl;
    myExit(-1);
}

// Refuses every journal that must not be acted on.
void refuseUnusable(const std::vector<journal::Journal>& journals)
{
    for (const journal::Journal& j : journals)
        if (!j.usable() && j.state != journal::State::ABSENT)
            refuseJournal(j);
}

// A run goes on appending to its error log (in the working directory, named
// as the tool names it: Errors47.zrn for Update47.zrn). A log shorter than
// its last block left it does not fit the journal: continuing would make it
// longer than it ever was.
void checkLogLength(const journal::Journal& j)
{
    if (j.finished || !j.haveDone)
        return;
    const std::string log = errorLogNameOf(j.start.scriptName);
    struct stat info;
    if (lstat(log.c_str(), &info) != 0 || static_cast<uint64_t>(info.st_size) >= j.lastDone.logLength)
        return;
    journal::Journal bad = j;
    bad.state = journal::State::DAMAGED;
    bad.badRecord = j.doneRecord;
    bad.badOffset = j.doneOffset;
    bad.problem = "an error log length beyond the error log ``" + log + "''";
    refuseJournal(bad);
}

// The journal of scriptName in whichever folder holds one; refused when it
// must not be acted on.
journal::Journal journalOf(const std::vector<journal::Folder>& folders, const std::string& scriptName)
{
    for (const journal::Folder& folder : folders)
    {
        journal::Journal j = journal::load(folder, scriptName, scriptLimits());
        if (j.state == journal::State::ABSENT)
            continue;
        if (!j.usable())
            refuseJournal(j);
        return j;
    }
    return journal::Journal();
}

const journal::Folder* folderOf(const std::vector<journal::Folder>& folders, const journal::Journal& j)
{
    for (const journal::Folder& folder : folders)
        if (folder.path == j.folderPath)
            return &folder;
    return nullptr;
}

void refuseFinishedRun(const journal::Journal& j)
{
    std::cerr << "Error: ``" << j.start.scriptName << "'' was already applied on "
              << journal::formatTime(j.finishedTime) << ", with " << errorsText(j.finishedErrors)
              << ".\n"
              << "Running it again would apply every change a second time. To apply it\n"
              << "afresh, take that run back first with ``zarnupdate --undo''." << std::endl;
    myExit(-1);
}

void refuseForeignJournal(const char* scriptName, const journal::Journal& j)
{
    std::cerr << "Error: The run journal ``" << j.file << "'' does not belong to this\n``" << scriptName
              << "'' or cannot be read. Take that run back with ``zarnupdate --undo'',\n"
              << "or remove the folder ``" << j.folderPath << "'' to give up taking it back." << std::endl;
    myExit(-1);
}

void refuseUnrecordedRun(const journal::Journal& j)
{
    std::cerr << "Error: A run of ``" << j.start.scriptName << "'' was interrupted at line "
              << stoppedAtLine(j) << ".\n"
              << "Running it again without the run journal would apply its changes a second time.\n"
              << "Continue it by starting the tool without --no-journal, or take it back with\n"
              << "``zarnupdate --undo''. Nothing was changed." << std::endl;
    myExit(-1);
}

// An interrupted run of this very script: continue it or leave everything.
void askToContinue(const journal::Journal& j)
{
    std::cout << "The previous run of " << j.start.scriptName << " stopped at line "
              << stoppedAtLine(j) << " of " << j.start.lines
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

// What stands in a place where something goes back, for a message.
const char* obstacleText(journal::Obstacle what)
{
    switch (what)
    {
        case journal::Obstacle::OTHER_FILE: return "another file";
        case journal::Obstacle::FOLDER: return "a folder";
        case journal::Obstacle::LEFT_FILE: return "a file left as found";
        default: return "something that is not a file";
    }
}

// One line on a file (or folder) whose changes are all left as found.
std::string leftText(const journal::LeftChain& chain)
{
    const std::string path = "``" + chain.path + "''";
    const std::string obstacle = "``" + chain.obstacle + "''";
    switch (chain.why)
    {
        case journal::LeftBecause::OUTSIDE:
            return "Left as found, reached through a link that leads out of the collection: " + path;
        case journal::LeftBecause::KEPT_CHANGED:
            return "Left as found, its copy in the run journal's keeping is gone or changed: " + path;
        case journal::LeftBecause::NOT_EMPTY:
            return "Left as found, a folder the run made that is not empty: " + path;
        case journal::LeftBecause::BOUND_UP:
            return "Left as found with a file named here that it depends on: " + path;
        case journal::LeftBecause::IN_THE_WAY:
            if (chain.obstacle == chain.path)
                return "In the way: " + obstacle + " holds " + obstacleText(chain.what) +
                       (chain.kind == journal::REMOVE_DIR ? ", where the folder the run removed goes back."
                                                          : ", where the file the run removed goes back.");
            return "In the way: " + obstacle + " holds " + obstacleText(chain.what) + ", where " + path +
                   " goes back.";
        case journal::LeftBecause::NO_PERMISSION:
            return "Left as found, as you may not change " + obstacle + ": " + path;
        case journal::LeftBecause::FOLDER_IN_THE_WAY:
            return "In the way: " + obstacle + " is not a folder, and " + path + " goes back inside it.";
        default:
            return "Left as found, changed since the run: " + path;
    }
}

[[noreturn]] void refuseToContinue(const journal::UndoSummary& cut)
{
    std::cerr << "Error: What the interrupted block had begun could not be taken back:\n";
    for (const journal::LeftChain& chain : cut.left)
        std::cerr << "  " << leftText(chain) << "\n";
    for (const std::string& what : cut.failed)
        std::cerr << "  " << what << " could not be put back.\n";
    std::cerr << "Nothing more was changed. ``zarnupdate --undo'' takes back the run." << std::endl;
    myExit(-1);
}

// A percentage redrawn in place while a long take-back is checked or
// carried out, on a terminal only; the line is cleared when it is done.
class TerminalProgress
{
 public:
    explicit TerminalProgress(const char* label) : label(label), onTerminal(isatty(STDOUT_FILENO) == 1) {}
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;
    ~TerminalProgress() { clear(); }

    journal::Progress report()
    {
        if (!onTerminal)
            return journal::Progress();
        return [this](size_t done, size_t total) { draw(done, total); };
    }

    void clear()
    {
        if (width == 0)
            return;
        std::cout << '\r' << std::string(width, ' ') << '\r' << std::flush;
        width = 0;
    }

 private:
    void draw(size_t done, size_t total)
    {
        const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
        if (percent == shown)
            return;
        shown = percent;
        const std::string text = label + std::to_string(percent) + "%";
        std::cout << '\r' << text << std::flush;
        width = text.size();
    }

    std::string label;
    bool onTerminal;
    int shown = -1;
    size_t width = 0;
};

// Takes back the changes of the block an interrupted run was cut in: on
// disk, or in a dry run's model of the tree. The number of changes taken
// back.
int takeBackCutBlock(const std::vector<journal::Folder>& folders, const journal::Journal& j,
                     bool inModel)
{
    const journal::Folder* folder = folderOf(folders, j);
    std::string error;
    const filelayer::FileDescriptor root = journal::openCollectionRoot();
    const filelayer::FileDescriptor kept =
        folder != nullptr ? journal::openKeptFolder(*folder, j.scriptName, false, error)
                          : filelayer::FileDescriptor();
    if (!error.empty())
        refuseUntrustedFolder(error);
    journal::UndoSummary cut;
    const journal::UndoPlan plan = journal::planUndo(j, root.get(), kept.get(), j.changesDone);
    cut.left = plan.left;
    if (!cut.left.empty())
        refuseToContinue(cut);
    cut = inModel ? journal::carryOutInModel(j, plan, root.get(),
                                             j.folderPath + "/" + journal::keptFolderName(j.scriptName))
                  : journal::carryOut(j, plan, root.get(), kept.get());
    if (!cut.failed.empty())
        refuseToContinue(cut);
    return static_cast<int>(cut.reverted);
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

// Reading its standard output ended (a pipe into a program that quit):
// the run stops after the block in hand, as after SIGTERM. Every later write
// to it fails the same way, so this is no "second signal".
void outputClosedHandler(int)
{
    outputClosed = 1;
}

// A log that the checks before the start found writable and that still
// cannot be made stops the run: its journal has begun, so the way on is
// that of any run stopped before its next change.
[[noreturn]] void stopOnErrorLog(const char* errorsFileName, bool recorded)
{
    const int error = errno;
    if (recorded)
        writer->failed();
    const std::string message = "Error: Could not create the error log ``" + std::string(errorsFileName) +
                                "'' (" + std::strerror(error) +
                                "). The run stopped before its next change.";
    stopOnJournalFailure(message.c_str());
}

// The run cut short may not have got as far as creating the log (or its
// record): then it is created now, recorded first like every change. The
// log is cut back to the last finished block, never made longer.
void openLogForAppending(std::ofstream& errorFile, const char* errorsFileName, uint64_t length)
{
    const bool missing = filelayer::entryTypeAt(errorsFileName) == 0;
    if (missing)
        writer->beforeCreateLog(errorsFileName);
    if (!filelayer::openForAppending(errorFile, errorsFileName, 0664, length))
        stopOnErrorLog(errorsFileName, missing);
}

[[noreturn]] void refuseJournalCreation(const char* scriptName, const std::string& error)
{
    std::cerr << "\nError: Could not create the run journal ``" << journal::journalPath(scriptName)
              << "'' (" << error << ").\n"
              << "Nothing was changed. ``zarnupdate --no-journal'' runs the update without it,\n"
              << "but then an interrupted run cannot be continued and no run can be undone."
              << std::endl;
    myExit(-1);
}

// The journal says how long the log was after the last finished block; a
// log that is shorter (or gone, though it held entries) is not the run's.
void refuseShortLog(const journal::Journal& j, const char* errorsFileName, uint64_t length)
{
    struct stat info;
    const bool present = stat(errorsFileName, &info) == 0;
    if (length == 0 || (present && static_cast<uint64_t>(info.st_size) >= length))
        return;
    std::cerr << "Error: The run journal ``" << j.file << "'' says the error log held " << length
              << " bytes,\nbut ``" << errorsFileName << "'' "
              << (present ? "has " + std::to_string(info.st_size) + "." : std::string("is gone."))
              << " Nothing was changed. ``zarnupdate --undo'' takes back the run." << std::endl;
    myExit(-1);
}

// The journal of the interrupted run to go on with, checked again now that
// the run is about to change the tree.
journal::Journal journalToContinue(const std::vector<journal::Folder>& folders, const char* scriptName,
                                   const JournalDecision& decision, const char* errorsFileName)
{
    journal::Journal j = journalOf(folders, scriptName);
    if (!j.usable())
    {
        std::cerr << "Error: The run journal ``" << journal::journalPath(scriptName)
                  << "'' is gone. Nothing was changed." << std::endl;
        myExit(-1);
    }
    refuseShortLog(j, errorsFileName, decision.from.logLength);
    return j;
}

bool sameContents(const char* a, const char* b)
{
    uint64_t sizeA = 0, hashA = 0, sizeB = 0, hashB = 0;
    return journal::hashFile(a, sizeA, hashA) && journal::hashFile(b, sizeB, hashB) && sizeA == sizeB &&
           hashA == hashB;
}
}  // namespace

void noteAppliedUpdate()
{
    const std::vector<journal::Folder> folders = journalFolders();
    const std::vector<journal::Journal> journals = journal::loadAll(folders, scriptLimits());
    refuseUnusable(journals);
    const journal::Journal* j = journal::newest(journals);
    if (j == nullptr)
        return;
    std::cerr << (j->finished ? "``" + j->start.scriptName + "'' was applied on " + journal::formatTime(j->finishedTime)
                              : "A run of ``" + j->start.scriptName + "'' was interrupted")
              << "; ``zarnupdate --undo'' takes it back." << std::endl;
}

JournalDecision continueRunWithKeptScript(bool dryRun)
{
    const std::vector<journal::Folder> folders = journalFolders();
    const std::vector<journal::Journal> journals = journal::loadAll(folders, scriptLimits());
    const journal::Journal* j = journal::newest(journals);
    // Only a run cut short while it tidied up has put its script away.
    if (j == nullptr || j->finished || !j->haveDone || !j->lastDone.atEnd)
        return JournalDecision();
    refuseUnusable(journals);
    checkLogLength(*j);
    refuseUnusableErrorLog(errorLogNameOf(j->start.scriptName).c_str(), false);
    askToContinue(*j);
    const int takenBack = takeBackCutBlock(folders, *j, dryRun);
    JournalDecision decision = decisionToContinue(*j);
    decision.cutBlockTakenBack = true;
    decision.takenBack = takenBack;
    return decision;
}

JournalDecision checkJournalAtStart(const char* scriptName, const char* scriptPath, bool useJournal)
{
    JournalDecision decision;
    const bool hashed = journal::hashFile(scriptPath, decision.scriptSize, decision.scriptHash);
    const std::vector<journal::Folder> folders = journalFolders();
    const journal::Journal j = journalOf(folders, scriptName);
    if (j.state == journal::State::ABSENT)
    {
        for (const journal::Folder& folder : folders)
            refuseUnjournalledKeptFiles(folder, scriptName);
        return decision;
    }
    if (!hashed || j.start.scriptSize != decision.scriptSize || j.start.scriptHash != decision.scriptHash)
        refuseForeignJournal(scriptName, j);
    if (j.finished)
        refuseFinishedRun(j);
    if (!useJournal)
        refuseUnrecordedRun(j);
    if (j.folderPath != "../" + std::string(journal::JOURNAL_DIR))
        refuseForeignJournal(scriptName, j);  // only the collection's own folder is continued
    checkLogLength(j);
    askToContinue(j);
    return decisionToContinue(j);
}

void refuseArchivedScript(const char* scriptPath, const char* archivedPath)
{
    if (!sameContents(scriptPath, archivedPath))
        return;
    std::cerr << "Error: This update was applied already: ``" << archivedPath << "''\n"
              << "holds this very script. Running it again would apply every change a second time.\n"
              << "Nothing was changed; the update directory is no longer needed. To apply it\n"
              << "anyway, take the run back with ``zarnupdate --undo'' or remove that copy first."
              << std::endl;
    myExit(-1);
}

void removeLeftStagedFiles()
{
    for (const journal::Folder& folder : journalFolders())
        journal::removeStagedFiles(folder);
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
    writer.reset(new journal::Writer(stopOnJournalFailure));
    if (!writer->begin(start, error))
        refuseJournalCreation(scriptName, error);
    scriptInHand = scriptName;
    filelayer::setRecorder(writer.get());
    // A log left by an earlier run is kept for the undo.
    if (filelayer::entryTypeAt(errorsFileName) != 0)
        filelayer::removeEntry(errorsFileName);
    writer->beforeCreateLog(errorsFileName);
    if (!createErrorLog(errorFile, errorsFileName))
        stopOnErrorLog(errorsFileName, true);
}

void checkJournalCanBegin(const char* scriptName)
{
    const std::string error = journal::whyJournalCannotBegin(scriptName);
    if (!error.empty())
        refuseJournalCreation(scriptName, error);
}


void continueJournal(const char* scriptName, const JournalDecision& decision,
                     std::ofstream& errorFile, const char* errorsFileName)
{
    const std::vector<journal::Folder> folders = journalFolders();
    const journal::Journal j = journalToContinue(folders, scriptName, decision, errorsFileName);
    takeBackCutBlock(folders, j, false);
    std::string error;
    writer.reset(new journal::Writer(stopOnJournalFailure));
    if (!writer->reopen(j, error))
    {
        std::cerr << "Error: Could not write the run journal ``" << journal::journalPath(scriptName)
                  << "'' (" << error << ")." << std::endl;
        myExit(-1);
    }
    scriptInHand = scriptName;
    filelayer::setRecorder(writer.get());
    openLogForAppending(errorFile, errorsFileName, decision.from.logLength);
}

void continueInModel(const char* scriptName, JournalDecision& decision, const char* errorsFileName)
{
    const std::vector<journal::Folder> folders = journalFolders();
    const journal::Journal j = journalToContinue(folders, scriptName, decision, errorsFileName);
    if (!decision.cutBlockTakenBack)
        decision.takenBack = takeBackCutBlock(folders, j, true);
    decision.cutBlockTakenBack = true;
    // What is put back is no change of the update's.
    overlay::clearSummary();
}

void finishJournal(int errorCount)
{
    if (!writer || !writer->isOpen())
        return;
    filelayer::setRecorder(nullptr);
    if (!writer->finish(errorCount))
        std::cerr << "Warning: Could not record the end of the run in ``"
                  << journal::journalPath(scriptInHand) << "''." << std::endl;
}

void catchStopSignals()
{
    stopSignalled = 0;
    struct sigaction action = {};
    action.sa_handler = stopSignalHandler;
    action.sa_flags = SA_RESTART;  // reads and writes in progress go on
    sigemptyset(&action.sa_mask);
    for (const int signal : STOP_SIGNALS)
        sigaction(signal, &action, nullptr);
    // Kept to the end of the process: the tidy-up and the last messages are
    // not cut short by an output nobody reads any more.
    action.sa_handler = outputClosedHandler;
    sigaction(SIGPIPE, &action, nullptr);
}

void restoreStopSignals()
{
    for (const int signal : STOP_SIGNALS)
        std::signal(signal, SIG_DFL);
}

namespace
{
// A run that writes nothing to its standard output while the script runs (a
// file or a pipe gets "Working : " and "done" only) learns that a pipe's
// reader has gone by asking, a few times a second.
const auto OUTPUT_CHECK_INTERVAL = std::chrono::milliseconds(200);

bool pipeReaderGone()
{
    static auto nextCheck = std::chrono::steady_clock::time_point();
    const auto now = std::chrono::steady_clock::now();
    if (now < nextCheck)
        return false;
    nextCheck = now + OUTPUT_CHECK_INTERVAL;
    struct pollfd output = {STDOUT_FILENO, POLLOUT, 0};
    return poll(&output, 1, 0) == 1 && (output.revents & POLLERR) != 0;
}
}  // namespace

bool stopRequested()
{
    if (outputClosed == 0 && pipeReaderGone())
        outputClosed = 1;
    return stopSignalled != 0 || outputClosed != 0;
}

void stopAfterSignal(unsigned line, int lines)
{
    const bool recorded = !writer || writer->flush();
    const unsigned next = lines > 0 && line >= static_cast<unsigned>(lines) ? static_cast<unsigned>(lines) : line + 1;
    std::cout << std::endl;
    if (outputClosed)
        std::cerr << "\nStandard output was closed, so the run stopped after the block in hand.";
    std::cerr << "\nStopped at line " << next << " of " << lines
              << " of " << scriptInHand << ".\n"
              << (recorded ? WAYS_ON : "The run journal could not record where; ``zarnupdate --undo'' takes the run back.")
              << std::endl;
    myExit(STOPPED_BY_SIGNAL_STATUS);
}

void recordBlockDone(const ScriptPosition& position)
{
    if (!writer)
        return;
    journal::BlockDone done;
    done.nextLine = position.nextLine;
    done.atEnd = position.atEnd;
    done.mode = position.mode;
    done.errors = position.errors;
    done.logLength = position.logLength;
    writer->blockDone(done);
}

namespace
{
// Every journal must be sound before any run is taken back: the one taken
// back and the older ones an undo may take back next.
const journal::Journal& runToTakeBack(const std::vector<journal::Folder>& folders,
                                      const std::vector<journal::Journal>& journals)
{
    refuseUnusable(journals);
    const journal::Journal* newest = journal::newest(journals);
    if (newest != nullptr)
        return *newest;
    for (const journal::Folder& folder : folders)
        for (const std::string& scriptName : journal::keptFolderScripts(folder))
            refuseUnjournalledKeptFiles(folder, scriptName);
    // What runs killed before their start record left goes.
    for (const journal::Journal& j : journals)
        if (const journal::Folder* folder = folderOf(folders, j))
            journal::removeJournal(*folder, j.scriptName);
    for (const journal::Folder& folder : folders)
        journal::removeEmptyJournals(folder);
    std::cerr << "Error: There is no run to take back: no run of an update was recorded in this\n"
              << "collection (a run made with --no-journal cannot be taken back). ``zarnupdate\n"
              << "--undo'' looks for the journal in ``../" << journal::JOURNAL_DIR
              << "'', the main directory of the collection\nwhose update directory it is started in."
              << std::endl;
    placement::printWhereToStart();
    myExit(-1);
}

std::string changesText(size_t count)
{
    return std::to_string(count) + (count == 1 ? " change" : " changes");
}

// Names what will be left as found, then the run and what happens to its
// changes, and asks.
void confirmUndo(const journal::Journal& j, const journal::UndoPlan& plan)
{
    for (const journal::LeftChain& chain : plan.left)
        std::cerr << leftText(chain) << "\n";
    std::cerr << std::flush;
    const size_t count = plan.changes();
    const std::string changes =
        plan.leftChanges == 0
            ? std::to_string(count) + (count == 1 ? " change to take back." : " changes to take back.")
            : changesText(count) + ", " + std::to_string(plan.steps.size()) + " to take back and " +
                  std::to_string(plan.leftChanges) + " to leave as found.";
    std::cout << "Taking back the run of " << j.start.scriptName << " begun on "
              << journal::formatTime(j.start.time)
              << (j.finished ? ", finished with " + errorsText(j.finishedErrors) : ", interrupted")
              << ": " << changes << "\n"
              << CONTINUE_PROMPT << std::flush;
    const bool yes = readConfirmation(std::cout);
    std::cout << std::endl;
    if (!yes)
    {
        std::cout << "Nothing was changed." << std::endl;
        myExit(0);
    }
}

// The counts add up to the changes the prompt announced.
[[noreturn]] void reportUndo(const journal::Journal& j, const journal::Folder& folder,
                             const journal::UndoSummary& summary)
{
    for (const std::string& path : summary.strays)
        std::cout << "Removed a temporary file the run left: ``" << path << "''\n";
    for (const std::string& what : summary.failed)
        std::cerr << "Could not take back the change to " << what << "\n";
    std::cout << "Reverted: " << summary.reverted << ", already as before: " << summary.asBefore
              << ", left as found: " << summary.leftChanges << ", failed: " << summary.failedSteps << ".\n";
    if (!summary.left.empty() || summary.failedSteps != 0)
    {
        std::cout << std::flush;
        std::cerr << "Not everything was taken back. The run journal stays: after sorting out the\n"
                  << "files named above, ``zarnupdate --undo'' can be run again." << std::endl;
        myExit(-1);
    }
    journal::removeJournal(folder, j.scriptName);
    std::cout << "The run is taken back; " << j.start.scriptName << " can be applied again." << std::endl;
    myExit(0);
}
}  // namespace

void runUndo()
{
    runlock::holdCollection();
    const std::vector<journal::Folder> folders = journalFolders();
    const std::vector<journal::Journal> journals = journal::loadAll(folders, scriptLimits());
    const journal::Journal& j = runToTakeBack(folders, journals);
    const journal::Folder& folder = *folderOf(folders, j);
    std::string error;
    const filelayer::FileDescriptor root = journal::openCollectionRoot();
    const filelayer::FileDescriptor kept = journal::openKeptFolder(folder, j.scriptName, false, error);
    if (!root || !error.empty())
    {
        std::cerr << "Error: The run journal's folder cannot be trusted: "
                  << (error.empty() ? std::string("the collection cannot be opened") : error) << ".\n"
                  << "Nothing was changed." << std::endl;
        myExit(-1);
    }
    journal::UndoPlan plan;
    {
        TerminalProgress checking("Checking the run's changes: ");
        plan = journal::planUndo(j, root.get(), kept.get(), 0, checking.report());
    }
    confirmUndo(j, plan);
    for (const journal::Folder& each : folders)
        journal::removeStagedFiles(each);
    journal::UndoSummary summary;
    {
        TerminalProgress takingBack("Taking back: ");
        summary = journal::carryOut(j, plan, root.get(), kept.get(), takingBack.report());
    }
    reportUndo(j, folder, summary);
}
