#ifndef UPDATE_H
#define UPDATE_H

#include <fstream>
#include <memory>

#include "PathCreator.h"
#include "TextFile.h"
#include "UpdateCommands.h"
#include "zarnver.h"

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
