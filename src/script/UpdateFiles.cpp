// The DELETE, MKDIR, MOVE and REPLACE commands and the file routines they share.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "DirCache.h"
#include "FileExists.h"
#include "FileLayer.h"
#include "Overlay.h"
#include "Script.h"

namespace
{
struct DirCloser
{
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirListing = std::unique_ptr<DIR, DirCloser>;

// Writes entries to the error log under the current mode's label; changes,
// where given, lists what was changed.
struct ErrorLog
{
    std::ofstream& errorFile;
    int& errorCount;
    ChangeList* changes;

    void log(const char* lineContent, const char* message, int lineNum)
    {
        logError(errorFile, lineContent, message, lineNum, mode, errorCount);
    }
};

// path = base + "/" + name. A result that would not fit leaves path empty
// and gives false: a cut path could name another file.
bool joinPath(PathCreator& path, const char* base, const char* name)
{
    path.empty();
    if (path.append(base) && path.append("/") && path.append(name))
        return true;
    path.empty();
    return false;
}

// The collection-relative parent of a path: the first component, then every
// further one but the last, joined by '/'. A single component is its own parent.
void buildParentPath(PathCreator& parent, PathSplitter& splitter)
{
    parent.empty();
    splitter.firstFile();
    parent.append(splitter.getFile());
    while (splitter.nextFile() && !splitter.isLastFile())
    {
        parent.append("/");
        parent.append(splitter.getFile());
    }
}

bool hasOneComponent(PathSplitter& splitter)
{
    splitter.firstFile();
    return splitter.isLastFile();
}

const char* lastComponent(PathSplitter& splitter)
{
    splitter.lastFile();
    return splitter.getFile();
}

bool endsWithSeparator(const std::string& text)
{
    return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

// REPLACE removes the old destination before copying, but never when that
// would destroy the source itself (the old destination is the source, or the
// copy will fail because the new name is the source): nothing may be lost.
// Only a file is replaced: an empty directory that could not be listed would
// otherwise give way to the copy. True when it was removed.
bool removeOldDestination(const char* oldDest, const char* source, const char* newDest)
{
    if (oldDest[0] == '\0' || filestat::isSameFile(oldDest, source) ||
        filestat::isSameFile(newDest, source) || filestat::isDirectoryEntry(oldDest))
        return false;
    // Not reported: the move that follows tells what went wrong.
    return filelayer::removeEntry(oldDest) == 0;
}

// On one file system a move is a single rename that never overwrites, made
// only where the copy's own checks would pass: the source is a regular file
// (not a link, which a rename would move instead of its file) that opens
// for reading. False when it was not made; nothing has changed then.
bool renameInOneStep(const char* source, const char* dest)
{
    struct stat info;
    const filelayer::FileDescriptor readable =
        filelayer::openForReading(source, info, filelayer::Links::REFUSE_LINK);
    return readable && filelayer::moveFile(source, dest, info);
}

enum class MoveOutcome
{
    MOVED,
    COPIED,  // the source could not be removed
    FAILED,
};

// Moves one file: a rename where it can be made, otherwise a copy and the
// removal of the source, with the copy's checks and messages.
MoveOutcome moveOneFile(ErrorLog& errors, int line, const char* source, const char* dest)
{
    if (renameInOneStep(source, dest))
        return MoveOutcome::MOVED;
    if (!fileCopy(errors.errorFile, errors.errorCount, line, source, dest))
        return MoveOutcome::FAILED;
    if (filelayer::removeEntry(source) == 0)
        return MoveOutcome::MOVED;
    errors.log(source, "Could not remove source file.", line);
    return MoveOutcome::COPIED;
}

// The list's lines for one file of a MOVE or REPLACE block: an old file
// removed and a new one under the same name is a replacement.
void listMove(ChangeList& changes, int line, const char* source, const char* oldDest,
              bool removedOld, const char* newDest, MoveOutcome outcome)
{
    if (removedOld && outcome != MoveOutcome::FAILED && std::strcmp(oldDest, newDest) == 0)
    {
        changes.replaced(line, newDest, source, outcome == MoveOutcome::COPIED);
        return;
    }
    if (removedOld)
        changes.deleted(line, oldDest);
    if (outcome == MoveOutcome::MOVED)
        changes.moved(line, source, newDest);
    else if (outcome == MoveOutcome::COPIED)
        changes.copied(line, source, newDest);
}

// One MOVE or REPLACE pair: the source line and the destination line after it.
class MovePair
{
 public:
    MovePair(ErrorLog& errors, int line) : errors(errors), line(line) {}
    void run();

 private:
    bool readDestinationLine();
    bool resolveDestination();
    void moveDirectory();
    void moveDirectoryEntry(const char* name);
    void moveFile();
    bool findNamedTarget(PathCreator& oldDestFile, PathCreator& newDestFile);
    bool findTarget(const char* dirText, const char* name, PathCreator& oldDestFile,
                    PathCreator& newDestFile);
    void moveOrReplace(const char* sourcePath, const char* oldDest, const char* newDest);

    ErrorLog& errors;
    const int line;
    int destLine = 0;
    std::string sourceText;
    std::string destText;
    PathCreator source;
    PathCreator dest;
};

void MovePair::run()
{
    // The line buffer is reused by the next read: keep the source text.
    sourceText = updateFile.getLineBuf();
    const bool haveSource = getZARNpath(source, sourceText.c_str());
    if (!haveSource)
        errors.log(sourceText.c_str(), "(source error) No such path or permission denied.", line);
    // The destination line belongs to the pair even when the source is missing.
    if (!readDestinationLine() || !haveSource || !resolveDestination())
        return;
    if (isDir(source.get()))
        moveDirectory();
    else
        moveFile();
}

bool MovePair::readDestinationLine()
{
    updateFile.readNextLine();
    destLine = static_cast<int>(updateFile.getLineNum());
    destText = updateFile.getLineBuf();
    if (!updateFile.isBlank())
        return true;
    errors.log(destText.c_str(), "Premature end of update Script?", destLine);
    return false;
}

// Resolves the destination line into dest; empty when it names a file still
// to be created. A missing destination ending in a separator is a directory
// to create first.
bool MovePair::resolveDestination()
{
    if (getZARNpath(dest, destText.c_str()) || !endsWithSeparator(destText))
        return true;
    makeZARNdir(errors.errorFile, errors.errorCount, destLine, destText.c_str(), errors.changes);
    if (getZARNpath(dest, destText.c_str()))
        return true;
    errors.log(destText.c_str(), "Creation of directory failed.", destLine);
    return false;
}

// Moves the plain files at the top level of the source directory.
void MovePair::moveDirectory()
{
    if (dest.isEmpty() || !isDir(dest.get()))
    {
        errors.log(dest.get(), "Destination is not a directory.", destLine);
        return;
    }
    if (overlay::active())
    {
        // A dry run lists the directory as its model has it.
        std::vector<std::string> names;
        if (!dircache::listNames(source.get(), names))
            errors.log(source.get(), "(source error) No such path or permission denied.", line);
        for (const std::string& name : names)
            moveDirectoryEntry(name.c_str());
        return;
    }
    DirListing listing(opendir(source.get()));
    if (!listing)
    {
        errors.log(source.get(), "(source error) No such path or permission denied.", line);
        return;
    }
    while (const dirent* entry = readdir(listing.get()))
        moveDirectoryEntry(entry->d_name);
}

void MovePair::moveDirectoryEntry(const char* name)
{
    PathCreator sourceFile;
    if (!joinPath(sourceFile, source.get(), name))
    {
        errors.log(source.get(), "(source error) No such path or permission denied.", line);
        return;
    }
    // Also passes over the entries for the directory itself and its parent.
    if (isDir(sourceFile.get()))
        return;
    PathCreator removeDest;
    PathCreator destFile;
    if (findTarget(destText.c_str(), name, removeDest, destFile))
        moveOrReplace(sourceFile.get(), removeDest.get(), destFile.get());
}

void MovePair::moveFile()
{
    PathCreator oldDestFile;
    PathCreator newDestFile;
    PathSplitter sourceSplitter(sourceText.c_str());
    if (!dest.isEmpty() && isDir(dest.get()))
    {
        // An existing directory: the file keeps its name as the source line spells it.
        if (!findTarget(destText.c_str(), lastComponent(sourceSplitter), oldDestFile, newDestFile))
            return;
    }
    else if (!findNamedTarget(oldDestFile, newDestFile))
        return;
    moveOrReplace(source.get(), oldDestFile.get(), newDestFile.get());
}

// The destination line names the file itself, existing or not. Its parent
// is all components but the last; for a single component that is the
// component itself, so no file is ever put directly into the main directory.
bool MovePair::findNamedTarget(PathCreator& oldDestFile, PathCreator& newDestFile)
{
    PathSplitter destSplitter(destText.c_str());
    PathCreator destCheck;
    buildParentPath(destCheck, destSplitter);
    if (!getZARNpath(dest, destCheck.get()))
    {
        errors.log(destCheck.get(), "(destination error) No such path or permission denied.",
                   destLine);
        return false;
    }
    return findTarget(destCheck.get(), lastComponent(destSplitter), oldDestFile, newDestFile);
}

// For the file name in the collection-relative directory dirText, whose
// resolved form is dest: the existing file found regardless of case
// (oldDestFile, empty when there is none) and the path to copy to.
bool MovePair::findTarget(const char* dirText, const char* name, PathCreator& oldDestFile,
                          PathCreator& newDestFile)
{
    PathCreator oldDestText;
    if (!joinPath(oldDestText, dirText, name) || !joinPath(newDestFile, dest.get(), name))
    {
        errors.log(destText.c_str(), "(destination error) No such path or permission denied.",
                   destLine);
        return false;
    }
    getZARNpath(oldDestFile, oldDestText.get());
    return true;
}

void MovePair::moveOrReplace(const char* sourcePath, const char* oldDest, const char* newDest)
{
    const bool removedOld = mode == REPLACE && removeOldDestination(oldDest, sourcePath, newDest);
    const MoveOutcome outcome = moveOneFile(errors, line, sourcePath, newDest);
    if (errors.changes != nullptr)
        listMove(*errors.changes, line, sourcePath, oldDest, removedOld, newDest, outcome);
}

}  // namespace

void deleteCommand(std::ofstream& errorFile, int& errorCount, int line, ChangeList* changes)
{
    ErrorLog errors{errorFile, errorCount, changes};
    const char* lineText = updateFile.getLineBuf();
    PathCreator dest;
    if (!getZARNpath(dest, lineText))
        errors.log(lineText, "File or directory not found.", line);
    else if (isDir(dest.get()))
    {
        // Only an empty directory goes; nothing inside one is touched.
        if (filelayer::removeDirectory(dest.get()) != 0)
            errors.log(dest.get(), "Could not delete directory.", line);
        else if (changes != nullptr)
            changes->folderRemoved(line, dest.get());
    }
    else if (filelayer::removeEntry(dest.get()) != 0)
        errors.log(dest.get(), "Could not delete file.", line);
    else if (changes != nullptr)
        changes->deleted(line, dest.get());
}

void moveReplaceCommand(std::ofstream& errorFile, int& errorCount, int line, ChangeList* changes)
{
    ErrorLog errors{errorFile, errorCount, changes};
    MovePair(errors, line).run();
}

bool makeZARNdir(std::ofstream& errorFile, int& errorCount, int line, const char* zarnPath,
                 ChangeList* changes)
{
    ErrorLog errors{errorFile, errorCount, changes};
    PathCreator tmpDest;
    if (getZARNpath(tmpDest, zarnPath))
    {
        // Something of that name exists already.
        const bool success = isDir(tmpDest.get());
        if (!success)
            errors.log(tmpDest.get(), "Trying to create directory on top of file.", line);
        return success;
    }
    PathSplitter myPathSplitter(zarnPath);
    if (!myPathSplitter.isGood())
    {
        errors.log(zarnPath, "Invalid argument.", line);
        return false;
    }
    PathCreator dest;
    if (hasOneComponent(myPathSplitter))
        dest.append("..");
    else
    {
        buildParentPath(tmpDest, myPathSplitter);
        if (!getZARNpath(dest, tmpDest.get()))
        {
            errors.log(tmpDest.get(), "Path does not exist.", line);
            return false;
        }
    }
    // The new level keeps the script's spelling.
    PathCreator newDir;
    const bool success =
        joinPath(newDir, dest.get(), lastComponent(myPathSplitter)) && myMkDir(newDir.get());
    if (!success)
        errors.log(newDir.isEmpty() ? zarnPath : newDir.get(), "Could not create directory.", line);
    else if (changes != nullptr)
        changes->folderMade(line, newDir.get());
    return success;
}

bool myMkDir(const char* dirName)
{
    return filelayer::makeDirectory(dirName, 0777) == 0;
}

bool isDir(const char* fileName)
{
    if (fileName == nullptr)
        return false;
    return dircache::isDirectory(fileName);
}

bool fileCopy(std::ofstream& errorFile, int& errorCount, int line, const char* inFileName,
              const char* outFileName)
{
    ErrorLog errors{errorFile, errorCount, nullptr};
    struct stat source;
    const filelayer::FileDescriptor fIn = filelayer::openForReading(inFileName, source);
    if (!fIn)
    {
        errors.log(inFileName, "Could not open source file.", line);
        return false;
    }
    if (fileExists(outFileName))
    {
        errors.log(outFileName, "Destination file already exists.", line);
        return false;
    }
    // The copy gets its name only once complete, and only while the name is
    // free: no partial copy and no overwritten file, whatever happens.
    filelayer::StagedFile fOut;
    if (!fOut.create(outFileName, 0664))
    {
        errors.log(outFileName, "Could not open destination file.", line);
        return false;
    }
    const uint64_t restFileLen = static_cast<uint64_t>(source.st_size);
    if (!fOut.copyFrom(fIn.get(), restFileLen, fileCopyBuffer.get(), FILE_COPY_BUFFER_SIZE))
    {
        errors.log(outFileName, "Stream error during file copy.", line);
        return false;
    }
    switch (fOut.commitNew(outFileName))
    {
        case filelayer::Commit::DONE:
            return true;
        case filelayer::Commit::NAME_TAKEN:
            // Taken while the copy ran.
            errors.log(outFileName,
                       fileExists(outFileName) ? "Destination file already exists."
                                               : "Could not open destination file.",
                       line);
            return false;
        default:
            errors.log(outFileName, "Could not open destination file.", line);
            return false;
    }
}
