#ifndef UPDATE_H
#define UPDATE_H

#include <array>
#include <fstream>
#include <memory>

#include "PathCreator.h"
#include "TextFile.h"
#include "zarnver.h"

// Number of value rows of a tune block and the characters each may hold.
const int SID_INFO_ROWS = 4;
const int SID_INFO_ROW_SIZE = 33;
// Longest text a tune header holds; longer title, author or release lines are
// reported and cut.
const int CREDIT_LENGTH = 32;

// Command modes of the update script, one per keyword; each is also the index
// of its row in the command table below.
enum mode_type
{
    TITLE = 0,
    AUTHOR,
    RELEASED,
    SPEED,
    SONGS,
    CREDITS,
    DELETEMODE,
    MOVE,
    REPLACE,
    MKDIRMODE,
    FIXLOAD,
    INITPLAY,
    MUSPLAYER,
    PLAYSID,
    CLOCK,
    SIDMODEL,
    FREEPAGES,
    FLAGS,
    COPYRIGHT,
    NO_MODE
};

class mySidTune;
struct Command;

// The block being executed: its first line is the current line of
// updateFile, and the handler reads the rest of the block from there.
struct ScriptBlock
{
    std::ofstream& errorFile;
    int& errorCount;
    int line;  // number of the block's first line
    bool isUpdate10;
    const Command& command;
};

// What the interpreter does with a block.
enum CommandKind
{
    TUNE_COMMAND,  // tuneHeaderCommand reads the value lines and applies change
    FILE_COMMAND,  // handler runs the block
    NO_COMMAND     // never dispatched: COPYRIGHT is ignored or runs as RELEASED
};

enum BlankValueRule
{
    BLANK_LOGGED,
    BLANK_LOGGED_UNLESS_UPDATE10  // update 10's script leaves these lines blank on purpose
};

// How the value lines of a tune block go into the value rows.
struct ValueLineRules
{
    int firstRow;  // row of the first value line; the others follow in order
    int keep;      // characters kept of each line
    BlankValueRule blank;
    bool checkLength;  // a line longer than CREDIT_LENGTH is reported
};

typedef void (*BlockHandler)(ScriptBlock& block);
// Applies the value rows to a loaded tune; false refuses the change.
typedef bool (mySidTune::*TuneChange)(char sidInfo[SID_INFO_ROWS][SID_INFO_ROW_SIZE]);

// Everything the program knows about one keyword.
struct Command
{
    mode_type mode;
    const char* keyword;
    const char* label;  // of its error-log entries
    // The label while the installed collection still takes COPYRIGHT blocks
    // as RELEASED blocks; nullptr where it is label.
    const char* labelBeforeCopyrightCutoff;
    CommandKind kind;
    int valueLines;  // lines of a block after its first line
    ValueLineRules rules;  // TUNE_COMMAND
    BlockHandler handler;  // FILE_COMMAND
    TuneChange change;     // TUNE_COMMAND
};

// One row per mode, in mode order.
extern const Command commands[NO_MODE];
// The row of a mode; nullptr for NO_MODE and anything outside the enum.
const Command* commandOf(mode_type mode);

// Keyword texts in mode order, ended by a null entry.
extern const std::array<const char*, NO_MODE + 1> keywords;

// The mode of the block being executed; it labels every error-log entry.
extern mode_type mode;

// The update script, read by the version checks and by the interpreter.
extern TextFile updateFile;

// The run's single copy buffer, allocated at start-up.
const int FILE_COPY_BUFFER_SIZE = 0x4000;
extern std::unique_ptr<char[]> fileCopyBuffer;

// --- Run driver ---------------------------------------------------------

// Runs the whole update; never returns (every stop goes through myExit).
int updateMain(int argc, char* argv[]);

// The program's only way to end: releases the copy buffer and exits.
[[noreturn]] void myExit(int status);

// Resolves a collection-relative path from the parent of the working
// directory, matching every component regardless of letter case. On success
// outPath holds ".." and the components as the disk spells them.
bool getZARNpath(PathCreator& outPath, const char* path);

// --- Script interpreter -------------------------------------------------

// Writes one entry (two lines) to the error log and counts it.
void logError(std::ofstream& errorFile, const char* lineContent, const char* errorMessage,
              int iLineNum, mode_type mode, int& errorCount);

// Creates (or truncates) the error log with permission bits 0664 before the
// file-creation mask.
void createErrorLog(std::ofstream& errorFile, const char* errorsFileName);

// Executes the update script from its first line to its last.
void runUpdateScript(std::ofstream& errorFile, int& errorCount, int lines, bool isUpdate10);

// --- File commands ------------------------------------------------------

// DELETE: removes the file or empty directory named by the current line.
void deleteCommand(std::ofstream& errorFile, int& errorCount, int line);
// MOVE and REPLACE: the current line is the source, the next one the destination.
void moveReplaceCommand(std::ofstream& errorFile, int& errorCount, int line);

// Creates the last directory level of a collection-relative path; true when
// a directory exists there afterwards.
bool makeZARNdir(std::ofstream& errorFile, int& errorCount, int line, const char* zarnPath);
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
