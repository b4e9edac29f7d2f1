// The script interpreter loop and the error log.
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

#include "Journal.h"
#include "Update.h"
#include "UpdateJournal.h"
#include "fastperc.h"

// parseCommandLine's counterpart in the script: switchModeOnKeyword casts a keyword's index
// straight to mode_type, so this order must follow the enumeration's. The nullptr ends the scan.
const char* const keywords[] = {
    "TITLE",   "AUTHOR",  "RELEASED",  "SPEED",    "SONGS",    "CREDITS",  "DELETE",
    "MOVE",    "REPLACE", "MKDIR",     "FIXLOAD",  "INITPLAY", "MUSPLAYER", "PLAYSID",
    "CLOCK",   "SIDMODEL", "FREEPAGES", "FLAGS",   "COPYRIGHT", nullptr};

// The mode set by the last keyword line. It stays in force for every following block until the
// next keyword, is read by logError's label and the tune commands, and is saved in and restored
// from the journal.
mode_type mode = NO_MODE;

namespace
{
// Collections from this version on ignore COPYRIGHT blocks.
const ZARNVER COPYRIGHT_IGNORED_FROM = 51;

bool isBeforeCopyrightCutoff()
{
    return zarnvercmp(ZARNversion_found, COPYRIGHT_IGNORED_FROM) < 0;
}

const char* labelOf(mode_type labelMode)
{
    switch (labelMode)
    {
        case TITLE: return "TITLE: ";
        case AUTHOR: return "AUTHOR: ";
        case RELEASED: return isBeforeCopyrightCutoff() ? "COPYRIGHT: " : "RELEASED: ";
        case CREDITS: return "CREDITS: ";
        case DELETEMODE: return "DELETE: ";
        case MOVE: return "MOVE: ";
        case REPLACE: return "REPLACE: ";
        case MKDIRMODE: return "MKDIR: ";
        case FIXLOAD: return "FIXLOAD: ";
        case INITPLAY: return "INITPLAY: ";
        case MUSPLAYER: return "MUSPLAYER: ";
        case PLAYSID: return "PLAYSID: ";
        case CLOCK: return "CLOCK: ";
        case SIDMODEL: return "SIDMODEL: ";
        case FREEPAGES: return "FREEPAGES: ";
        case FLAGS: return "FLAGS: ";
        default: return "UNKNOWN: ";  // SPEED, SONGS, COPYRIGHT, NO_MODE
    }
}

// The modes handled by tuneHeaderCommand. SPEED and SONGS are tune modes too, although labelOf has
// no label for them.
bool isTuneMode(mode_type m)
{
    switch (m)
    {
        case TITLE: case AUTHOR: case RELEASED: case CREDITS: case SPEED: case SONGS:
        case FIXLOAD: case INITPLAY: case MUSPLAYER: case PLAYSID: case CLOCK:
        case SIDMODEL: case FREEPAGES: case FLAGS:
            return true;
        default:
            return false;
    }
}

// State the loop keeps from block to block.
struct ScriptLoop
{
    // These references let the loop update the caller's log stream and error count directly.
    std::ofstream& errorFile;
    int& errorCount;
    bool isUpdate10;
    // Set by tuneHeaderCommand when a tune path fails. runBlock then reads past that many value
    // lines.
    int skipLinesAfterError = 0;
    // The line number of the current block's first line, taken before the block reads further
    // lines.
    int line = 0;
    // The value rows, reused from block to block; tuneHeaderCommand clears them before each tune.
    char sidInfo[SID_INFO_ROWS][SID_INFO_ROW_SIZE] = {};
    // The error log's length, measured again only when the count moved.
    int errorsMeasured = 0;
    uint64_t logLength = 0;
};

// Passes over blank and comment lines in front of a block.
void skipBlankAndCommentLines()
{
    // Blank lines are passed over only before end of file. Comment lines are passed over
    // regardless.
    while ((!updateFile.endOfFile() && updateFile.isBlank()) || updateFile.isComment())
        updateFile.readNextLine();
}

bool switchModeOnKeyword()
{
    // strcmp means a keyword matches only in exact case.
    const char* parseCopy = updateFile.getParseBuf();
    for (int i = 0; keywords[i] != nullptr; ++i)
    {
        if (std::strcmp(parseCopy, keywords[i]) == 0)
        {
            // A keyword line is not a block of its own: it only changes the mode for the lines
            // after it.
            mode = static_cast<mode_type>(i);
            return true;
        }
    }
    return false;
}

void dispatchBlock(ScriptLoop& loop)
{
    if (isTuneMode(mode))
    {
        tuneHeaderCommand(loop.errorFile, loop.errorCount, loop.line, loop.sidInfo,
                          loop.isUpdate10, loop.skipLinesAfterError);
        return;
    }
    switch (mode)
    {
        case DELETEMODE:
            deleteCommand(loop.errorFile, loop.errorCount, loop.line);
            break;
        case MOVE:
        case REPLACE:
            moveReplaceCommand(loop.errorFile, loop.errorCount, loop.line);
            break;
        case MKDIRMODE:
            makeZARNdir(loop.errorFile, loop.errorCount, loop.line, updateFile.getLineBuf());
            break;
        default:
            // Reached, for example, by a data line that comes before any keyword, while mode is
            // still NO_MODE.
            logError(loop.errorFile, updateFile.getLineBuf(), "Keyword/parameter mismatch?",
                     loop.line, mode, loop.errorCount);
            break;
    }
}

// Executes the block that starts at the current line. Returns false when the
// script has ended.
bool runBlock(ScriptLoop& loop)
{
    skipBlankAndCommentLines();
    // A blank line left after skipBlankAndCommentLines can only come at end of file, so the script
    // is over.
    if (updateFile.isBlank())
        return false;
    if (switchModeOnKeyword())
        return true;
    loop.line = static_cast<int>(updateFile.getLineNum());
    if (mode == COPYRIGHT)
    {
        if (!isBeforeCopyrightCutoff())
            return true;
        mode = RELEASED;  // older collections take COPYRIGHT as RELEASED
    }
    dispatchBlock(loop);
    // Reads past the value lines of a block whose tune could not be found, e.g. 3 lines for
    // CREDITS, so they are not taken for blocks.
    for (; loop.skipLinesAfterError > 0; --loop.skipLinesAfterError)
        updateFile.readNextLine();
    return true;
}
}  // namespace

// The mode 0664 is still reduced by the process umask. If open fails, the stream is opened anyway.
void createErrorLog(std::ofstream& errorFile, const char* errorsFileName)
{
    // Create the file with the wanted permission bits first; the stream then
    // truncates it and keeps them.
    const int fd = ::open(errorsFileName, O_WRONLY | O_CREAT | O_TRUNC, 0664);
    if (fd >= 0)
        ::close(fd);
    errorFile.open(errorsFileName, std::ios::out | std::ios::trunc | std::ios::binary);
}

void logError(std::ofstream& errorFile, const char* lineContent, const char* errorMessage,
              int iLineNum, mode_type labelMode, int& errorCount)
{
    // Each error takes two lines: the label and message, then the offending line indented.
    // Flushing at once keeps the file and tellp in step with the count.
    errorFile << "Line " << iLineNum << ", " << labelOf(labelMode) << errorMessage << "\n"
              << std::flush;
    errorFile << "    " << lineContent << "\n" << std::flush;
    ++errorCount;
}

namespace
{
// Tells the journal where the loop stands after a block: a continued run
// starts from the last such point.
void recordPosition(ScriptLoop& loop)
{
    // logError bumps the count with each entry, so the log needs measuring only after the count
    // has moved.
    if (loop.errorCount != loop.errorsMeasured)
    {
        const std::streamoff length = loop.errorFile.tellp();
        // tellp returns -1 on a failed stream, which is stored as 0.
        loop.logLength = length > 0 ? static_cast<uint64_t>(length) : 0;
        loop.errorsMeasured = loop.errorCount;
    }
    ScriptPosition position;
    // Line numbers count from the script's start. continueUpdateScript reads forward until it
    // reaches nextLine.
    position.nextLine = updateFile.getLineNum();
    position.atEnd = updateFile.endOfFile();
    position.mode = mode;
    position.errors = loop.errorCount;
    position.logLength = loop.logLength;
    recordBlockDone(position);
}

void runLoop(ScriptLoop& loop, fastPercent& updateProgress, int lines)
{
    // Read once, so recording stays on or off for the whole run.
    const bool recording = journal::isRecording();
    while (!updateFile.endOfFile())
    {
        // Each pass starts on a new line. A keyword line takes a whole pass, since runBlock
        // returns straight after switching mode.
        updateFile.readNextLine();
        updateProgress.update(updateFile.getLineNum());
        if (updateProgress.changed())
            updateProgress.coutUpdate();
        const bool more = runBlock(loop);
        if (recording)
        {
            recordPosition(loop);
            // The stop request is checked only after the position is recorded, so a continued run
            // starts after the last finished block.
            if (stopRequested())
                stopAfterSignal(updateFile.getLineNum(), lines);
        }
        // Breaks after recording, so the final position, with atEnd set, reaches the journal as
        // well.
        if (!more)
            break;
    }
    updateProgress.end();
    std::cout << "\n\n";
    updateFile.close();
}
}  // namespace

void runUpdateScript(std::ofstream& errorFile, int& errorCount, int lines, bool isUpdate10)
{
    // Sets only the first three members; skipLinesAfterError, line and the rest keep their
    // defaults.
    ScriptLoop loop{errorFile, errorCount, isUpdate10};
    fastPercent updateProgress(lines);
    std::cout << "Working : ";
    updateProgress.cout();
    loop.skipLinesAfterError = 0;
    // A fresh run counts from zero, while continueUpdateScript restores the count from the
    // journal.
    errorCount = 0;
    runLoop(loop, updateProgress, lines);
}

void continueUpdateScript(std::ofstream& errorFile, int& errorCount, int lines, bool isUpdate10,
                          const ScriptPosition& from)
{
    ScriptLoop loop{errorFile, errorCount, isUpdate10};
    // Reads forward without running anything. The mode is restored below because the keyword lines
    // passed over here are not read as keywords.
    while (!updateFile.endOfFile() && updateFile.getLineNum() < from.nextLine)
        updateFile.readNextLine();
    mode = from.mode;
    errorCount = from.errors;
    // Matching errorsMeasured to the restored count keeps the journal's log length until a new
    // error is logged.
    loop.errorsMeasured = from.errors;
    loop.logLength = from.logLength;
    fastPercent updateProgress(lines);
    updateProgress.update(updateFile.getLineNum());
    std::cout << "Working : ";
    updateProgress.cout();
    // The earlier run had already finished the script, so only the completed progress bar is
    // shown.
    if (from.atEnd)
    {
        updateProgress.end();
        std::cout << "\n\n";
        updateFile.close();
        return;
    }
    runLoop(loop, updateProgress, lines);
}
