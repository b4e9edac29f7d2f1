// The DELETE, MKDIR, MOVE and REPLACE commands and the file routines they share.
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "FileExists.h"
#include "Update.h"

namespace
{
struct DirCloser
{
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirListing = std::unique_ptr<DIR, DirCloser>;

// A POSIX file descriptor, closed when the object goes.
class FileDescriptor
{
 public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }

    bool isOpen() const { return fd >= 0; }
    int get() const { return fd; }
    // Closes now; false when the system reports that pending data was lost.
    bool close()
    {
        if (fd < 0)
            return true;
        const bool closed = ::close(fd) == 0;
        fd = -1;
        return closed;
    }

 private:
    int fd;
};

// Writes entries to the error log under the current mode's label.
struct ErrorLog
{
    std::ofstream& errorFile;
    int& errorCount;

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

// True when both paths name the same file on disk (links followed).
bool isSameFile(const char* first, const char* second)
{
    struct stat a;
    struct stat b;
    return stat(first, &a) == 0 && stat(second, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// REPLACE removes the old destination before copying, but never when that
// would destroy the source itself (the old destination is the source, or the
// copy will fail because the new name is the source): nothing may be lost.
void removeOldDestination(const char* oldDest, const char* source, const char* newDest)
{
    if (oldDest[0] == '\0' || isSameFile(oldDest, source) || isSameFile(newDest, source))
        return;
    std::remove(oldDest);  // not reported: the copy that follows tells what went wrong
}

// Moves one file: copy, then remove the source.
void copyThenRemoveSource(ErrorLog& errors, int line, const char* source, const char* dest)
{
    if (!fileCopy(errors.errorFile, errors.errorCount, line, source, dest))
        return;
    if (std::remove(source) != 0)
        errors.log(source, "Could not remove source file.", line);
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
    makeZARNdir(errors.errorFile, errors.errorCount, destLine, destText.c_str());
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
    if (mode == REPLACE)
        removeOldDestination(oldDest, sourcePath, newDest);
    copyThenRemoveSource(errors, line, sourcePath, newDest);
}

// Writes all of data, going on after partial writes.
bool writeAll(int fd, const char* data, std::streamsize size)
{
    while (size > 0)
    {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Copies the first length bytes of in to out through the copy buffer; false
// on any read or write failure, a short source included.
bool copyBytes(std::ifstream& in, int out, long long length)
{
    char* const buffer = fileCopyBuffer.get();
    if (buffer == nullptr)
        return false;
    while (length > 0)
    {
        const std::streamsize chunk = static_cast<std::streamsize>(
            length > FILE_COPY_BUFFER_SIZE ? FILE_COPY_BUFFER_SIZE : length);
        if (!in.read(buffer, chunk) || in.gcount() != chunk || !writeAll(out, buffer, chunk))
            return false;
        length -= chunk;
    }
    return true;
}

// Length of an open input stream; the stream is left at its start.
long long streamLength(std::ifstream& in)
{
    in.seekg(0, std::ios::end);
    const long long length = static_cast<long long>(in.tellg());
    in.seekg(0, std::ios::beg);
    return length;
}
}  // namespace

void deleteCommand(std::ofstream& errorFile, int& errorCount, int line)
{
    ErrorLog errors{errorFile, errorCount};
    const char* lineText = updateFile.getLineBuf();
    PathCreator dest;
    if (!getZARNpath(dest, lineText))
        errors.log(lineText, "File or directory not found.", line);
    else if (isDir(dest.get()))
    {
        // Only an empty directory goes; nothing inside one is touched.
        if (rmdir(dest.get()) != 0)
            errors.log(dest.get(), "Could not delete directory.", line);
    }
    else if (std::remove(dest.get()) != 0)
        errors.log(dest.get(), "Could not delete file.", line);
}

void moveReplaceCommand(std::ofstream& errorFile, int& errorCount, int line)
{
    ErrorLog errors{errorFile, errorCount};
    MovePair(errors, line).run();
}

bool makeZARNdir(std::ofstream& errorFile, int& errorCount, int line, const char* zarnPath)
{
    ErrorLog errors{errorFile, errorCount};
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
    return success;
}

bool myMkDir(const char* dirName)
{
    return mkdir(dirName, 0777) == 0;
}

bool isDir(const char* fileName)
{
    if (fileName == nullptr)
        return false;
    return DirListing(opendir(fileName)) != nullptr;
}

bool fileCopy(std::ofstream& errorFile, int& errorCount, int line, const char* inFileName,
              const char* outFileName)
{
    ErrorLog errors{errorFile, errorCount};
    // Tested before opening: opening a pipe for reading would wait for a writer.
    if (!fileExists(inFileName))
    {
        errors.log(inFileName, "Could not open source file.", line);
        return false;
    }
    std::ifstream fIn(inFileName, std::ios::in | std::ios::binary);
    if (!fIn.is_open())
    {
        errors.log(inFileName, "Could not open source file.", line);
        return false;
    }
    if (fileExists(outFileName))
    {
        errors.log(outFileName, "Destination file already exists.", line);
        return false;
    }
    // O_EXCL: an existing file is never overwritten, whatever appeared since.
    FileDescriptor fOut(::open(outFileName, O_WRONLY | O_CREAT | O_EXCL, 0664));
    if (!fOut.isOpen())
    {
        errors.log(outFileName, "Could not open destination file.", line);
        return false;
    }
    const long long restFileLen = streamLength(fIn);
    const bool copied = restFileLen >= 0 && copyBytes(fIn, fOut.get(), restFileLen);
    if (fOut.close() && copied)
        return true;
    // No truncated copy is left behind; the source stays.
    std::remove(outFileName);
    errors.log(outFileName, "Stream error during file copy.", line);
    return false;
}
