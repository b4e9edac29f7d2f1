#ifndef SCRIPT_H
#define SCRIPT_H

// The script layer: the interpreter loop, the error log, the command table
// (UpdateCommands.h), the tune-header command with the tune object of the
// update commands (mysidtune.h) and the reading of its value rows
// (TuneValues.h), and the file commands.
//
// Errors: every failure of a block is written to the error log (logError)
// and counted, and the loop goes on with the next block; no function here
// ends the run or reports to the console. Functions that the commands share
// give true on success and false on failure, with errno set where a system
// call failed.

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "ChangeList.h"
#include "PathCreator.h"
#include "TextFile.h"
#include "UpdateCommands.h"
#include "fastperc.h"
#include "zarnver.h"

// The mode of the block being executed; it labels every error-log entry.
extern mode_type mode;

// The update script, read by the version checks and by the interpreter.
extern TextFile updateFile;

// The run's single copy buffer, allocated at start-up.
const int FILE_COPY_BUFFER_SIZE = 0x4000;
extern std::unique_ptr<char[]> fileCopyBuffer;

// Resolves a collection-relative path from the parent of the working
// directory, matching every component regardless of letter case. On success
// outPath holds ".." and the components as the disk spells them.
bool getZARNpath(PathCreator& outPath, const char* path);

// --- Script interpreter -------------------------------------------------

// Where the interpreter stands after a block: the script's line number
// after it, and the state a continued run starts from.
struct ScriptPosition
{
    unsigned nextLine = 0;
    bool atEnd = false;
    mode_type mode = NO_MODE;
    int errors = 0;
    uint64_t logLength = 0;
};

// Told where the loop stands after every block while the file layer
// records; lines is the script's line count. May end the run.
typedef void (*BlockDone)(const ScriptPosition& position, int lines);

// Writes one entry (two lines) to the error log and counts it.
void logError(std::ofstream& errorFile, const char* lineContent, const char* errorMessage,
              int iLineNum, mode_type mode, int& errorCount);

// Creates (or truncates) the error log with permission bits 0664 before the
// file-creation mask. False, with errno set, when it cannot be made, or when
// a symbolic link, a FIFO, a device or a directory stands at its name.
bool createErrorLog(std::ofstream& errorFile, const char* errorsFileName);

// The entries that did not reach the error log because a write to it
// failed, as they would stand in it; error is the errno of the first
// failure. Every entry is counted in errorCount all the same.
struct UnloggedEntries
{
    std::string text;
    int count = 0;
    int error = 0;
};
const UnloggedEntries& unloggedEntries();

// What the run shows beside the error log.
struct ScriptOutput
{
    ProgressStyle progress = ProgressStyle::PERCENT;
    ChangeList* changes = nullptr;  // --list: every change, in script order
};

// Executes the update script from its first line to its last. The installed
// release decides how tune headers are read and written, whether COPYRIGHT
// blocks run, and how RELEASED entries of the error log are labelled.
void runUpdateScript(std::ofstream& errorFile, int& errorCount, int lines, bool isUpdate10,
                     ZARNVER installedRelease, BlockDone blockDone = nullptr,
                     const ScriptOutput& output = ScriptOutput());

// Continues the interpreter from a recorded position.
void continueUpdateScript(std::ofstream& errorFile, int& errorCount, int lines, bool isUpdate10,
                          ZARNVER installedRelease, const ScriptPosition& from, BlockDone blockDone,
                          const ScriptOutput& output = ScriptOutput());

// --- File commands ------------------------------------------------------

// DELETE: removes the file or empty directory named by the current line.
// changes, where given, gets a line for each change made.
void deleteCommand(std::ofstream& errorFile, int& errorCount, int line,
                   ChangeList* changes = nullptr);
// MOVE and REPLACE: the current line is the source, the next one the destination.
void moveReplaceCommand(std::ofstream& errorFile, int& errorCount, int line,
                        ChangeList* changes = nullptr);

// Creates the last directory level of a collection-relative path; true when
// a directory exists there afterwards.
bool makeZARNdir(std::ofstream& errorFile, int& errorCount, int line, const char* zarnPath,
                 ChangeList* changes = nullptr);
// Creates one directory (0777 before the file-creation mask).
bool myMkDir(const char* dirName);
// True when fileName can be listed as a directory.
bool isDir(const char* fileName);
// Copies one file through the copy buffer; never overwrites an existing file.
bool fileCopy(std::ofstream& errorFile, int& errorCount, int line, const char* inFileName,
              const char* outFileName);

// --- Tune commands ------------------------------------------------------

// The handler of every tune command: resolves the tune, reads the block's
// value lines, then loads, changes and saves the tune.
void tuneHeaderCommand(ScriptBlock& block);

#endif
