// The script interpreter loop, the script's collection paths and the error log.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "DirCache.h"
#include "FileLayer.h"
#include "Script.h"
#include "fastperc.h"

mode_type mode = NO_MODE;
TextFile updateFile;
std::unique_ptr<char[]> fileCopyBuffer;

namespace
{
// Collections from this version on ignore COPYRIGHT blocks.
const ZARNVER COPYRIGHT_IGNORED_FROM = 51;

// The installed release of the run in hand, as runUpdateScript or
// continueUpdateScript was given it; the error log's labels depend on it.
ZARNVER runRelease = 0;

bool isBeforeCopyrightCutoff()
{
    return zarnvercmp(runRelease, COPYRIGHT_IGNORED_FROM) < 0;
}

const char* labelOf(mode_type labelMode)
{
    const Command* command = commandOf(labelMode);
    if (command == nullptr)
        return "UNKNOWN: ";
    if (command->labelBeforeCopyrightCutoff != nullptr && isBeforeCopyrightCutoff())
        return command->labelBeforeCopyrightCutoff;
    return command->label;
}

// Passes over blank and comment lines in front of a block.
void skipBlankAndCommentLines()
{
    while ((!updateFile.endOfFile() && updateFile.isBlank()) || updateFile.isComment())
        updateFile.readNextLine();
}

bool switchModeOnKeyword()
{
    const char* parseCopy = updateFile.getParseBuf();
    for (int i = 0; keywords[i] != nullptr; ++i)
    {
        if (std::strcmp(parseCopy, keywords[i]) == 0)
        {
            mode = static_cast<mode_type>(i);
            return true;
        }
    }
    return false;
}

// Hands the block to its command, which reads the block's further lines.
void dispatchBlock(std::ofstream& errorFile, int& errorCount, int line, bool isUpdate10,
                   ChangeList* changes)
{
    const Command* command = commandOf(mode);
    const CommandKind kind = command != nullptr ? command->kind : NO_COMMAND;
    if (kind == NO_COMMAND)
    {
        logError(errorFile, updateFile.getLineBuf(), "Keyword/parameter mismatch?", line, mode,
                 errorCount);
        return;
    }
    ScriptBlock block{errorFile, errorCount, line, isUpdate10, runRelease, *command, changes};
    if (kind == TUNE_COMMAND)
        tuneHeaderCommand(block);
    else
        command->handler(block);
}

// Executes the block that starts at the current line. Returns false when the
// script has ended.
bool runBlock(std::ofstream& errorFile, int& errorCount, bool isUpdate10, ChangeList* changes)
{
    skipBlankAndCommentLines();
    if (updateFile.isBlank())
        return false;
    if (switchModeOnKeyword())
        return true;
    const int line = static_cast<int>(updateFile.getLineNum());
    if (mode == COPYRIGHT)
    {
        if (!isBeforeCopyrightCutoff())
            return true;
        mode = RELEASED;  // older collections take COPYRIGHT as RELEASED
    }
    dispatchBlock(errorFile, errorCount, line, isUpdate10, changes);
    return true;
}
}  // namespace

namespace
{
// Appends "/" and the first entry of directory outPath that matches
// component regardless of letter case.
bool appendMatchingEntry(PathCreator& outPath, const char* component)
{
    const char* name = dircache::findEntry(outPath.get(), component);
    return name != nullptr && outPath.append("/") && outPath.append(name);
}
}  // namespace

bool getZARNpath(PathCreator& outPath, const char* path)
{
    outPath.empty();
    if (path == nullptr || path[0] == '\0')
        return false;
    PathSplitter splitter(path);
    if (!splitter.isGood())
        return false;
    outPath.append("..");
    do
    {
        if (!appendMatchingEntry(outPath, splitter.getFile()))
        {
            outPath.empty();
            return false;
        }
    } while (splitter.nextFile());
    return true;
}

bool createErrorLog(std::ofstream& errorFile, const char* errorsFileName)
{
    return filelayer::openForAppending(errorFile, errorsFileName, 0664, 0);
}

namespace
{
UnloggedEntries unlogged;
}  // namespace

const UnloggedEntries& unloggedEntries()
{
    return unlogged;
}

void logError(std::ofstream& errorFile, const char* lineContent, const char* errorMessage,
              int iLineNum, mode_type labelMode, int& errorCount)
{
    const std::string heading =
        "Line " + std::to_string(iLineNum) + ", " + labelOf(labelMode) + errorMessage + "\n";
    const std::string content = "    " + std::string(lineContent) + "\n";
    errorFile << heading << std::flush;
    errorFile << content << std::flush;
    // A log that failed once takes nothing more: the entry is kept for the
    // end of the run instead.
    if (!errorFile)
    {
        if (unlogged.count == 0)
            unlogged.error = errno != 0 ? errno : EIO;
        unlogged.text += heading + content;
        ++unlogged.count;
    }
    ++errorCount;
}

namespace
{
// The error log's length after the last block, measured again only when
// the error count moved.
struct LogLength
{
    int errorsMeasured = 0;
    uint64_t bytes = 0;
};

// Tells the journal where the loop stands after a block: a continued run
// starts from the last such point.
void recordPosition(std::ofstream& errorFile, int errorCount, LogLength& log, int lines,
                    BlockDone blockDone)
{
    if (errorCount != log.errorsMeasured)
    {
        // A log that failed keeps the length its last whole entry left.
        const std::streamoff length = errorFile.tellp();
        if (length >= 0)
            log.bytes = static_cast<uint64_t>(length);
        log.errorsMeasured = errorCount;
    }
    ScriptPosition position;
    position.atEnd = updateFile.endOfFile();
    // The reader counts 0 once a read found the script exhausted (trailing
    // blank or comment lines): the position then is the script's last line.
    position.nextLine = position.atEnd && lines > 0 ? static_cast<unsigned>(lines) : updateFile.getLineNum();
    position.mode = mode;
    position.errors = errorCount;
    position.logLength = log.bytes;
    blockDone(position, lines);
}

void runLoop(std::ofstream& errorFile, int& errorCount, int lines, bool isUpdate10,
             ProgressDisplay& progress, LogLength log, BlockDone blockDone, ChangeList* changes)
{
    const bool recording = blockDone != nullptr && filelayer::isRecording();
    while (!updateFile.endOfFile())
    {
        // Only the lines read here move the display: not the blank and comment
        // lines in front of a block, nor the lines a command reads.
        updateFile.readNextLine();
        progress.update(updateFile.getLineNum());
        const bool more = runBlock(errorFile, errorCount, isUpdate10, changes);
        if (recording)
            recordPosition(errorFile, errorCount, log, lines, blockDone);
        if (!more)
            break;
    }
    progress.end();
    updateFile.close();
}
}  // namespace

void runUpdateScript(std::ofstream& errorFile, int& errorCount, int lines, bool isUpdate10,
                     ZARNVER installedRelease, BlockDone blockDone, const ScriptOutput& output)
{
    runRelease = installedRelease;
    ProgressDisplay progress(output.progress, lines);
    progress.start();
    errorCount = 0;
    runLoop(errorFile, errorCount, lines, isUpdate10, progress, LogLength(), blockDone, output.changes);
}

void continueUpdateScript(std::ofstream& errorFile, int& errorCount, int lines, bool isUpdate10,
                          ZARNVER installedRelease, const ScriptPosition& from, BlockDone blockDone,
                          const ScriptOutput& output)
{
    runRelease = installedRelease;
    while (!updateFile.endOfFile() && updateFile.getLineNum() < from.nextLine)
        updateFile.readNextLine();
    mode = from.mode;
    errorCount = from.errors;
    LogLength log;
    log.errorsMeasured = from.errors;
    log.bytes = from.logLength;
    ProgressDisplay progress(output.progress, lines, updateFile.getLineNum());
    progress.start();
    if (from.atEnd)
    {
        progress.end();
        updateFile.close();
        return;
    }
    runLoop(errorFile, errorCount, lines, isUpdate10, progress, log, blockDone, output.changes);
}
