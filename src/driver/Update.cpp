// The run driver: banner, instructions and prompts, the collection's
// directories, the version checks, the script run and its completion.
#include "Update.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "DirCache.h"
#include "DryRun.h"
#include "ErrorLog.h"
#include "FileLayer.h"
#include "FromArchive.h"
#include "Overlay.h"
#include "Placement.h"
#include "RunLock.h"
#include "UpdateJournal.h"
#include "UpdateOptions.h"
#include "UpdatePrompt.h"
#include "zarnconfig.h"

ZARNVER ZARNversion_found = 0;

namespace
{
const char* const UPDATE_DIR = "update";
const char* const LONG_DOCUMENTS_DIR = "DOCUMENTS";
const char* const ZRSIDS_TXT = "zr_sids.txt";
const char* const LONG_BROVANT_TAV_DIR = "MUSICIANS/B/Brovant_Tav";
const char* const LONG_BROVANT_TAV_DIR_PRE46 = "Brovant_Tav";
const char* const SHORT_BROVANT_TAV_DIR = "BROVANT";
const char* const TOOL_VERSION = ZARN_VERSION;
const char* const CONTINUE_PROMPT = "Do you wish to continue? (y/n) : ";

const int MAX_UPDATE_NUMBER = 1000;
// Only the first lines of these files are searched for their keys.
const int ZRSIDS_KEY_LINES = 11;
const int SCRIPT_HEADER_LINES = 10;

struct ZARNversionInfo
{
    ZARNVER required = 0;
    ZARNVER resulting = 0;
    bool havePrevScript = false;
    bool isUpdate10 = false;
    bool printWarning = false;
};

// Everything one run carries from phase to phase.
struct UpdateRun
{
    const char* programName = "";
    // Collection-relative name of the documents directory.
    const char* documentsDir = LONG_DOCUMENTS_DIR;
    ZARNversionInfo ZARNversion;
    PathCreator updatePath;
    bool foundUpdateDir = false;
    PathCreator documentsPath;
    bool foundDocumentsDir = false;
    int updateNum = 0;
    PathCreator updateFileNameCat;
    PathCreator updateFileName;
    PathCreator errorsFileName;
    int lines = 0;
    std::ofstream errorFile;
    int errorCount = 0;
    bool useJournal = true;
    bool dryRun = false;  // the changes go to the overlay (Overlay.h)
    JournalDecision journal;
    // -q: only what goes wrong and the last line.
    bool quiet = false;
    // Every prompt is answered yes without reading the input.
    bool answeredYes = false;
    // --list: what the run changed, in script order.
    bool listChanges = false;
    ChangeList changes;
    // --from: the update archive, and whether this start unpacked it.
    std::string fromArchive;
    bool unpacked = false;
};

const char* programNameOf(const char* argv0)
{
    if (argv0 == nullptr)
        return "";
    const char* slash = std::strrchr(argv0, '/');
    return slash != nullptr ? slash + 1 : argv0;
}

// The second and third prompts write an empty line right after the answer.
void confirmOrStop(std::ostream& promptStream)
{
    const bool yes = readConfirmation(promptStream);
    std::cout << std::endl;
    if (!yes)
        myExit(0);
}

[[noreturn]] void undoLastRun(UpdateRun& run);

// Help, version and a command line that is not understood end the process
// here, before anything of the update is printed or asked.
void applyCommandLine(int argc, char* argv[], UpdateRun& run)
{
    const char* programName = run.programName;
    const CommandLine commandLine = parseCommandLine(argc, argv);
    if (commandLine.answerYes || commandLine.dryRun)
        answerEveryPromptYes();
    run.useJournal = !commandLine.noJournal;
    run.dryRun = commandLine.dryRun;
    run.quiet = commandLine.quiet;
    run.answeredYes = commandLine.answerYes || commandLine.dryRun;
    run.listChanges = commandLine.listChanges;
    run.fromArchive = commandLine.fromArchive;
    switch (commandLine.action)
    {
        case CommandAction::SHOW_HELP:
            printUsage(programName);
            myExit(0);
        case CommandAction::SHOW_VERSION:
            printVersion();
            myExit(0);
        case CommandAction::USAGE_ERROR:
            printUsageError(programName, commandLine.badArgument);
            myExit(USAGE_ERROR_STATUS);
        case CommandAction::UNDO:
            undoLastRun(run);
        case CommandAction::RUN_UPDATE:
            break;
    }
}

// --from: the archive goes into the update folder first, which the run then
// starts in (in a dry run, into the model of the tree only).
void unpackArchive(UpdateRun& run)
{
    if (run.fromArchive.empty())
        return;
    fromarchive::Start start;
    start.archive = run.fromArchive.c_str();
    start.dryRun = run.dryRun;
    start.quiet = run.quiet;
    run.unpacked = fromarchive::unpackBeforeRun(start);
}

void printBanner(const UpdateRun& run)
{
    if (!run.quiet)
        std::cout << "\nZARN Update Tool   Version " << TOOL_VERSION << "\n\n";
}

// A quiet run shows the first prompt bare, and only where it waits for an
// answer.
bool printQuietPrompt(const UpdateRun& run)
{
    if (!run.quiet)
        return false;
    if (!run.answeredYes)
        std::cout << CONTINUE_PROMPT << std::flush;
    return true;
}

void allocateCopyBuffer()
{
    fileCopyBuffer.reset(new (std::nothrow) char[FILE_COPY_BUFFER_SIZE]);
    if (!fileCopyBuffer)
    {
        std::cerr << "Error: Not enough memory." << std::endl;
        myExit(-1);
    }
}

void locateCollectionDirs(UpdateRun& run)
{
    run.foundUpdateDir = getZARNpath(run.updatePath, UPDATE_DIR);
    run.foundDocumentsDir = getZARNpath(run.documentsPath, run.documentsDir);
}

void printInstructions(const UpdateRun& run)
{
    if (printQuietPrompt(run))
        return;
    const char* documentsName = run.foundDocumentsDir ? run.documentsPath.get() : run.documentsDir;
    std::cout << "For this tool to work correctly, you must unzip/copy the desired update\n"
              << "directly within the ZARN main directory (named ``C64music'' if you haven't\n"
              << "renamed it).  Once you have done this your directory structure should have\n"
              << "a similar path as the following:    C64music/update/\n"
              << "The device can vary as well as the name of the main ZARN directory.\n"
              << "In addition, the main ZARN directory doesn't have to be at the root of\n"
              << "the selected device.\n"
              << "\n"
              << "To see exactly what this tool will do to the ZARN, you can view the file\n"
              << "``UpdateXY.zrn'' (where XY stands for the update number).  That file is\n"
              << "used for input, but it is written for you to view as well.  It contains\n"
              << "explanations as to why certain tunes are being replaced, deleted, etc.\n"
              << "The file ``UpdateXY.zrn'' will reside in the ``" << documentsName
              << "'' directory after\n"
              << "the tool terminates successfully.  All files in the update directory will\n"
              << "be removed except the executables.  We recommend that after you unzip the\n"
              << "collection that you first listen to the tunes before running this tool.\n"
              << "Otherwise, you might have to spend a little more time searching for them\n"
              << "within the massive collection (you can always re-unzip it later though).\n"
              << "\n"
              << "Finally, you must run the tool from within the update directory.\n"
              << "(Don't forget to backup your ZARN!)  " << CONTINUE_PROMPT << std::flush;
}

void firstConfirmation(const UpdateRun& run)
{
    if (run.quiet && run.answeredYes)
        return;
    if (!readConfirmation(std::cout))
    {
        if (run.unpacked && !run.dryRun)
            std::cout << "Nothing was changed but the update folder, which holds the unpacked archive now."
                      << std::endl;
        else
            std::cout << "Nothing was changed." << std::endl;
        myExit(0);
    }
    if (!run.quiet)
        std::cout << std::endl;
}

void stopUnlessDirsFound(const UpdateRun& run)
{
    if (run.foundDocumentsDir && run.foundUpdateDir)
        return;
    if (!run.foundDocumentsDir)
        std::cerr << "Could not locate ZARN documents directory.\n";
    if (!run.foundUpdateDir)
        std::cerr << "Could not locate ZARN update directory.\n";
    std::cerr << "\nError: " << run.programName << " must be run from within the ZARN "
              << UPDATE_DIR << " directory." << std::endl;
    placement::printWhereToStart();
    myExit(-1);
}

// --undo takes back a run of the collection a run works on: it is started
// in the update directory, whose parent is the collection's main directory.
[[noreturn]] void undoLastRun(UpdateRun& run)
{
    printBanner(run);
    locateCollectionDirs(run);
    stopUnlessDirsFound(run);
    runUndo();
}

void readInstalledVersion(UpdateRun& run)
{
    PathCreator zrsidsFileNameTmp;
    std::snprintf(zrsidsFileNameTmp.getWritable(), zrsidsFileNameTmp.getMaxLen(), "%s/%s",
                  run.documentsDir, ZRSIDS_TXT);
    PathCreator zrsidsFileName;
    if (!getZARNpath(zrsidsFileName, zrsidsFileNameTmp.get()))
    {
        run.ZARNversion.printWarning = true;
        std::cerr << "Warning: ZARN documentation file ``" << ZRSIDS_TXT << "'' not found.\n"
                  << std::endl;
        return;
    }
    TextFile zrsidsFile(zrsidsFileName.get());
    for (int linesRead = 0; !zrsidsFile.endOfFile() && linesRead < ZRSIDS_KEY_LINES; ++linesRead)
    {
        zrsidsFile.readNextLine();
        if (zrsidsFile.isKey("release", true))
            ZARNversion_found = atozarnver(zrsidsFile.getCurParseBuf());
    }
    zrsidsFile.close();
}

// Formats the script and error-log names of update n.
void formatUpdateNames(UpdateRun& run, int n)
{
    const char* scriptFormat = n <= 99 ? "%s/Update%02d.zrn" : "%s/Update%d.zrn";
    const char* logFormat = n <= 99 ? "Errors%02d.zrn" : "Errors%d.zrn";
    std::snprintf(run.updateFileNameCat.getWritable(), run.updateFileNameCat.getMaxLen(),
                  scriptFormat, UPDATE_DIR, n);
    std::snprintf(run.errorsFileName.getWritable(), run.errorsFileName.getMaxLen(), logFormat, n);
}

// The lowest update number whose script is present wins.
bool searchUpdateScript(UpdateRun& run)
{
    for (int n = 1; n <= MAX_UPDATE_NUMBER; ++n)
    {
        formatUpdateNames(run, n);
        if (getZARNpath(run.updateFileName, run.updateFileNameCat.get()))
        {
            run.updateNum = n;
            return true;
        }
    }
    return false;
}

void findUpdateScript(UpdateRun& run)
{
    if (searchUpdateScript(run))
        return;
    if (run.useJournal)
    {
        run.journal = continueRunWithKeptScript(run.dryRun);
        if (run.journal.continuing && searchUpdateScript(run))
            return;
    }
    std::cerr << "Error: No ZARN update script file ``UpdateXY.zrn'' found." << std::endl;
    if (run.useJournal)
        noteAppliedUpdate();
    placement::printWhereTheScriptIs();
    myExit(-1);
}

// A known composer directory shows that the update directory sits in the
// collection's main directory.
// The landmark directory moved twice in the collection's history.
const char* landmarkDirOf(int updateNum)
{
    if (updateNum >= 47)
        return LONG_BROVANT_TAV_DIR;
    return updateNum >= 7 ? LONG_BROVANT_TAV_DIR_PRE46 : SHORT_BROVANT_TAV_DIR;
}

void checkLandmarkDir(const UpdateRun& run)
{
    const char* const landmarkDir = landmarkDirOf(run.updateNum);
    PathCreator brovantPath;
    if (getZARNpath(brovantPath, landmarkDir))
        return;
    std::cerr << "Tav Brovant directory not detected!\n"
              << "Perhaps you did not follow the directions stated at the start of this "
              << "program?\n"
              << "The update directory must reside directly in the ZARN directory.\n"
              << "Errors will likely occur if you continue (unless you deleted the ``"
              << landmarkDir << "'' directory and this update does not depend on it).\n"
              << CONTINUE_PROMPT << std::flush;
    confirmOrStop(std::cerr);
}

// A script that was found but could not be read whole stops the start: no
// part of it is ever taken for the whole.
void stopUnlessScriptRead(const UpdateRun& run)
{
    if (updateFile.readError() == 0)
        return;
    std::cerr << "Error: Could not read the update script ``" << run.updateFileName.get() << "'' ("
              << std::strerror(updateFile.readError()) << ")." << std::endl;
    myExit(-1);
}

// Counts the script's lines and reads its header keys from the first lines.
void readScriptHeader(UpdateRun& run)
{
    updateFile.open(run.updateFileName.get());
    stopUnlessScriptRead(run);
    run.lines = 0;
    while (!updateFile.endOfFile())
    {
        updateFile.readNextLine();
        if (run.lines < INT_MAX)
            ++run.lines;
        if (run.lines > SCRIPT_HEADER_LINES)
            continue;
        if (updateFile.isKey("#PreviousVersion:", true))
            run.ZARNversion.required = atozarnver(updateFile.getCurParseBuf());
        else if (updateFile.isKey("#ResultingVersion:", true))
            run.ZARNversion.resulting = atozarnver(updateFile.getCurParseBuf());
    }
    updateFile.close();
    if (run.lines == 0)
    {
        std::cerr << "ZARN update script file ``" << run.updateFileName.get() << "'' is empty."
                  << std::endl;
        myExit(-1);
    }
}

void checkPreviousScript(UpdateRun& run)
{
    if (run.updateNum <= 1)
    {
        run.ZARNversion.havePrevScript = true;
        return;
    }
    PathCreator prevUpdateFileNameCat;
    std::snprintf(prevUpdateFileNameCat.getWritable(), prevUpdateFileNameCat.getMaxLen(),
                  "%s/Update%02d.zrn", run.documentsDir, run.updateNum - 1);
    PathCreator prevUpdateFileName;
    run.ZARNversion.havePrevScript = getZARNpath(prevUpdateFileName, prevUpdateFileNameCat.get());
}

void reportVersions(UpdateRun& run)
{
    ZARNversionInfo& v = run.ZARNversion;
    if (zarnvercmp(v.required, 0) != 1 || zarnvercmp(v.resulting, 0) != 1)
        return;
    // Quiet, only a report that warns.
    if (run.quiet && zarnvercmp(ZARNversion_found, v.required) == 0)
        return;
    char ver[ZARNVER_TEXT_SIZE];
    zarnvertoa(ver, v.required);
    std::cout << "This update requires ZARN version: " << ver << "\n";
    std::cout << "The update tool has found version: ";
    if (ZARNversion_found > 0)
    {
        zarnvertoa(ver, ZARNversion_found);
        std::cout << ver;
    }
    else
        std::cout << "CHECK FAILED";
    std::cout << "\n\n";
    if (zarnvercmp(ZARNversion_found, v.required) != 0)
        v.printWarning = true;
}

void reportMissingPreviousScript(UpdateRun& run)
{
    if (run.ZARNversion.havePrevScript)
        return;
    char number[16];
    std::snprintf(number, sizeof number, "%02d", run.updateNum - 1);
    std::cerr << "Could not find the script from Update #" << number << " (previous update) in the \n"
              << run.documentsDir << " directory. You are about to " << "update an incomplete ZARN.\n"
              << std::endl;
    run.ZARNversion.printWarning = true;
}

void warnIfNeeded(const UpdateRun& run)
{
    if (!run.ZARNversion.printWarning)
        return;
    std::cout << "***************\n*** WARNING ***\n***************\n\n"
              << "Errors will likely occur if you continue.\n"
              << CONTINUE_PROMPT << std::flush;
    confirmOrStop(std::cout);
}

void checkScript(UpdateRun& run)
{
    readScriptHeader(run);
    checkPreviousScript(run);
    reportVersions(run);
    reportMissingPreviousScript(run);
    warnIfNeeded(run);
    ZARNversionInfo& v = run.ZARNversion;
    v.isUpdate10 = v.required == 23 && v.resulting == 24;
}

// The script's name as the tool formats it: Update47.zrn.
std::string formattedScriptName(const UpdateRun& run)
{
    PathSplitter splitter(run.updateFileNameCat.get());
    splitter.lastFile();
    return splitter.getFile();
}

// The copies of the applied script the documents directory may hold: every
// entry named as the tool names the script, in any letter case, as the
// previous script is found there (Update47.zrn, update47.zrn).
std::vector<std::string> archivedScriptPaths(const UpdateRun& run)
{
    const std::string name = formattedScriptName(run);
    std::vector<std::string> entries;
    std::vector<std::string> copies;
    if (dircache::listNames(run.documentsPath.get(), entries))
        for (const std::string& entry : entries)
            if (strcasecmp(entry.c_str(), name.c_str()) == 0)
                copies.push_back(std::string(run.documentsPath.get()) + "/" + entry);
    return copies;
}

// A journal found for this script may end the start here; a run that goes
// on after an interruption skips the landmark and version checks (the
// collection is half updated by design) and works with the release that
// was installed when it began.
void checkJournalOrScript(UpdateRun& run)
{
    if (!run.journal.continuing)
        run.journal = checkJournalAtStart(formattedScriptName(run).c_str(), run.updateFileName.get(),
                                          run.useJournal);
    if (!run.journal.continuing)
    {
        for (const std::string& copy : archivedScriptPaths(run))
            refuseArchivedScript(run.updateFileName.get(), copy.c_str());
        checkLandmarkDir(run);
        checkScript(run);
        return;
    }
    readScriptHeader(run);
    ZARNversion_found = run.journal.release;
    ZARNversionInfo& v = run.ZARNversion;
    v.isUpdate10 = v.required == 23 && v.resulting == 24;
}

// What would stop the run before its first change stops the start here,
// before anything changes, and so stops a dry run as it would the run: a
// journal that cannot be begun, an error log that cannot be written.
void refuseWhatWouldStopTheRun(const UpdateRun& run)
{
    const bool newJournal = run.useJournal && !run.journal.continuing;
    if (newJournal)
        checkJournalCanBegin(formattedScriptName(run).c_str());
    refuseUnusableErrorLog(run.errorsFileName.get(), newJournal);
}

void openErrorLog(UpdateRun& run)
{
    refuseWhatWouldStopTheRun(run);
    if (run.dryRun)
    {
        if (run.journal.continuing)
            continueInModel(formattedScriptName(run).c_str(), run.journal, run.errorsFileName.get());
        dryrun::openLog(run.errorFile, run.errorsFileName.get(), run.journal);
        return;
    }
    // A complete file that a killed run had staged in the journal's folder
    // never reached the tree: it goes before this run changes anything.
    removeLeftStagedFiles();
    if (!run.useJournal)
    {
        if (!createErrorLog(run.errorFile, run.errorsFileName.get()))
            refuseErrorLog(run.errorsFileName.get(), errno);
    }
    else if (run.journal.continuing)
        continueJournal(formattedScriptName(run).c_str(), run.journal, run.errorFile,
                        run.errorsFileName.get());
    else
        beginJournal(formattedScriptName(run).c_str(), run.journal, run.lines, run.errorFile,
                     run.errorsFileName.get());
}

// Records each finished block; a stop signal ends the run there.
void blockDone(const ScriptPosition& position, int lines)
{
    recordBlockDone(position);
    if (stopRequested())
        stopAfterSignal(position.nextLine, lines);
}

// The percentage is for a person at a terminal; a file or a pipe gets the
// start and the end of the work, a quiet run nothing.
ScriptOutput scriptOutputOf(UpdateRun& run)
{
    ScriptOutput output;
    if (run.quiet)
        output.progress = ProgressStyle::NONE;
    else if (!isatty(STDOUT_FILENO))
        output.progress = ProgressStyle::PLAIN;
    output.changes = run.listChanges ? &run.changes : nullptr;
    return output;
}

void runScript(UpdateRun& run)
{
    // Only a recorded run notes each block done and lets a stop signal end
    // it after the block in hand; a dry run records nothing.
    const bool recorded = run.useJournal && !run.dryRun;
    const BlockDone onBlockDone = recorded ? blockDone : nullptr;
    const ScriptOutput output = scriptOutputOf(run);
    if (recorded)
        catchStopSignals();
    if (run.journal.continuing)
        continueUpdateScript(run.errorFile, run.errorCount, run.lines, run.ZARNversion.isUpdate10,
                             ZARNversion_found, run.journal.from, onBlockDone, output);
    else
        runUpdateScript(run.errorFile, run.errorCount, run.lines, run.ZARNversion.isUpdate10,
                        ZARNversion_found, onBlockDone, output);
    if (recorded)
        restoreStopSignals();
}

void openScriptForRun(const UpdateRun& run)
{
    if (updateFile.open(run.updateFileName.get()))
        return;
    stopUnlessScriptRead(run);
    std::cerr << "\nError: Could not open ``" << run.updateFileName.get() << "''." << std::endl;
    myExit(-1);
}

// Copies the applied script into the documents directory under the name the
// tool formatted, whatever its spelling on disk.
void archiveScript(UpdateRun& run)
{
    PathSplitter docSrc(run.updateFileNameCat.get());
    docSrc.lastFile();
    PathCreator docDest(run.documentsPath.get());
    if (!docDest.append("/") || !docDest.append(docSrc.getFile()))
        docDest.empty();
    if (fileCopy(run.errorFile, run.errorCount, 0, run.updateFileName.get(), docDest.get()))
        run.changes.archived(docDest.get());
}

// --list: after the run, before its last lines.
void printChanges(const UpdateRun& run)
{
    if (run.listChanges)
        run.changes.print(std::cout, "What changed, in script order:");
}

[[noreturn]] void complete(UpdateRun& run)
{
    dircache::disable();
    if (run.errorCount == 0)
        archiveScript(run);
    if (run.dryRun)
    {
        if (run.errorCount == 0)
        {
            filelayer::removeEntry(run.updateFileName.get());
            filelayer::removeEntry(run.errorsFileName.get());
        }
        dryrun::finish(run.errorFile, run.errorCount, run.errorsFileName.get(), run.quiet,
                       run.listChanges ? &run.changes : nullptr);
    }
    run.errorFile.close();
    printChanges(run);
    if (run.errorCount == 0)
    {
        filelayer::removeEntry(run.updateFileName.get());
        filelayer::removeEntry(run.errorsFileName.get());
        finishJournal(run.errorCount);
        std::cout << "Update was successful! Update directory is no longer needed." << std::endl;
        if (run.quiet)
            myExit(0);
        std::cout << "\n"
                  << "P.S. - Check the update file in the ``" << run.documentsPath.get()
                  << "'' directory for\n"
                  << "answers as to why certain tunes were added (if concerned)." << std::endl;
        myExit(0);
    }
    finishJournal(run.errorCount);
    std::cerr << run.errorCount << " errors encountered.\n"
              << "Please read ``" << run.errorsFileName.get()
              << "'', and ``Readme.1st'' in the update archive.\n"
              << "Email " << ZARN_CONTACT << " if you encounter any unsolvable problems."
              << std::endl;
    reportUnloggedEntries(run.errorsFileName.get(), run.errorCount);
    myExit(-1);
}
}  // namespace

void myExit(int status)
{
    fileCopyBuffer.reset();
    std::exit(status);
}

int updateMain(int argc, char* argv[])
{
    // A write beyond the file-size limit then fails with EFBIG and takes the
    // path of any failed write, instead of ending the process unannounced.
    std::signal(SIGXFSZ, SIG_IGN);
    UpdateRun run;
    run.programName = programNameOf(argc > 0 ? argv[0] : nullptr);
    applyCommandLine(argc, argv, run);
    // Everything from here reads the tree and changes only the model.
    if (run.dryRun)
        overlay::enable();
    unpackArchive(run);

    printBanner(run);
    allocateCopyBuffer();
    run.ZARNversion = ZARNversionInfo();
    ZARNversion_found = 0;
    locateCollectionDirs(run);
    printInstructions(run);
    firstConfirmation(run);
    stopUnlessDirsFound(run);
    // From the script search on a start may change the tree (it may
    // continue an interrupted run): one start at a time.
    runlock::holdCollection();
    readInstalledVersion(run);
    findUpdateScript(run);
    checkJournalOrScript(run);

    openScriptForRun(run);
    openErrorLog(run);
    // The script run resolves thousands of paths and waits for nobody: from
    // here the program works alone on the tree and keeps directory listings.
    dircache::enable();
    runScript(run);
    complete(run);
}
