#ifndef FILELAYER_H
#define FILELAYER_H

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

// The disk layer (this file, DirCache.h, FileExists.h).
//
// Errors: a function that changes or opens something returns -1 (or false,
// or a closed descriptor) and leaves errno set by the call that failed, after
// rolling back what it had begun; nothing here prints, logs or exits.

// The one module that changes the collection's tree. Every change the
// program makes passes exactly one of the functions marked CHANGE below, and
// each of them tells the listing cache (DirCache) what it changed; nothing
// else in the program creates, writes, renames or removes a file or a
// directory. A run journal therefore has one place per kind of change to
// record what undoes it, just before the change is made: while a run journal
// is recording (Journal.h), each of them writes its record first, removals
// put the file into the journal's folder instead of deleting it, and a
// change that then fails is marked as not made.
//
// Every change is atomic as far as the process is concerned: a process
// killed at any point leaves each name either as it was or as the change
// leaves it, never a partly written file under a name that readers use.
// One change cannot be: a whole-file save where the target's directory
// takes no new file (SaveTarget::replaceWith) truncates the target and
// writes it again, so a kill in between leaves it partly written. While a
// run journal records, a copy of the old contents is kept first, and
// continuing or taking back the run restores the file from it.
//
// New contents are staged (StagedFile), like a lock file:
//
//   StagedFile file;                  EMPTY
//   file.create(target, mode)         -> CREATED: an unnamed file in the
//                                        target's directory (O_TMPFILE), or
//                                        a hidden named one where the file
//                                        system refuses unnamed files
//   file.write(...) / copyFrom(...)   -> still CREATED, now holding data
//   file.commitNew(target)            -> COMMITTED: the complete file gets
//   file.commitReplace(target)           the target's name, or replaces it
//   file.rollback() or destruction    -> EMPTY again
//
// Whatever fails, and wherever the process ends before a commit, nothing
// is left behind: an unnamed file vanishes with its descriptor; a named
// stand-in is registered while it exists and removed by rollback, or by the
// registry when the process ends without its owner's rollback (exit from
// inside a change, a stop signal, _exit; see removeStandInsNow). Only a
// kill that cannot be caught leaves one. A commit that fails leaves the
// target as it was.
//
// commitReplace has one window with an extra name: there is no way to put
// an unnamed file over an existing name, so the complete file first gets a
// hidden temporary name (".zarntmp." and six characters), which is then
// renamed over the target. Interrupt and termination signals are held back
// across the two steps; a kill that cannot be caught (or a power cut)
// between them leaves the complete new file under that name, the target
// unchanged:
//   - while a run journal is recording, the name is made in the journal's
//     own folder when that lies on the target's file system (Journal.h:
//     stagingDirectoryOn), so nothing is ever left in the collection;
//     continuing or taking back the run, and any later run, removes it;
//   - without a journal (--no-journal), or with the journal's folder on
//     another file system, the name is made beside the target and stays
//     there after such a kill.
//
// Reading: every file the program reads is opened without waiting
// (O_NONBLOCK) and only when it is a regular file, so a FIFO or a device in
// place of a tune, a script or a copy source cannot stop a run.
namespace filelayer
{
// A POSIX file descriptor, closed when the object goes.
class FileDescriptor
{
 public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }

    bool isOpen() const { return fd >= 0; }
    explicit operator bool() const { return fd >= 0; }
    int get() const { return fd; }
    int release()
    {
        const int released = fd;
        fd = -1;
        return released;
    }
    // Closes now; false when the system reports an error.
    bool close();

 private:
    int fd = -1;
};

// Which file a descriptor or a name stands for.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode;
    }
};

FileIdentity identityOf(const struct stat& info);

// Removes every named stand-in and temporary name that exists now, none of
// which has reached its target yet. Runs by itself at exit, and from a
// signal that would end the process by default; an exit that skips both
// (_exit, std::_Exit) calls it first. Async-signal-safe: it only unlinks
// names kept in a fixed table.
void removeStandInsNow();

// True for a hidden temporary name the layer makes (the last component of a
// path, without directories).
bool isTemporaryName(const char* name);

// The tool's own folder: the run journal's, in the collection's main
// directory (and, left by earlier builds, in the update directory).
constexpr char TOOL_FOLDER[] = ".zarnupdate";

// True for a component that names the tool's folder on some file system:
// in any letter case, and with the dots and spaces that Windows drops from
// the end of a name.
bool isToolFolderName(std::string_view component);

// True for a path the layer's changes accept. None is made to a path whose
// last component is "." or ".." (no entry can be made, removed or renamed
// under such a name), that has a component longer than a file name may be,
// or that leads into the tool's folder, which nothing but the run journal
// changes. The refused change fails with EPERM, in every kind of run, so
// that a run with or without a journal, and a dry run, all do the same.
bool isChangeablePath(const char* path);

// --- Reading --------------------------------------------------------------

enum class Links
{
    FOLLOW,       // a symbolic link stands for the file it points to
    REFUSE_LINK,  // a symbolic link is refused
};

// Opens path for reading when it is a regular file; info receives its
// status. Never waits: a FIFO or device is refused like a missing file.
FileDescriptor openForReading(const char* path, struct stat& info,
                              Links links = Links::FOLLOW);

// As openForReading, and open for writing too where the user may write the
// file (writable tells): a save can then use the descriptor it loaded from.
FileDescriptor openForReadingAndWriting(const char* path, struct stat& info, bool& writable);

// Reads up to length bytes at offset; the number read (short only at the
// end of the file), or -1 on an error.
long long readAt(int fd, void* buffer, size_t length, off_t offset);

// The whole contents of the regular file open as fd (one open for writing
// only is opened again for reading); false for anything else, or for a file
// larger than maxSize. A read that fails, or a file that ends before the
// size it had when the read began, gives false with errno set (EIO for the
// latter).
bool readWholeFile(int fd, std::string& bytes, uint64_t maxSize);

// What stands at path itself, a symbolic link not followed: its file type
// bits (S_IFREG, S_IFLNK, S_IFIFO, ...), 0 when nothing is there.
mode_t entryTypeAt(const char* path);

// Asks, changing nothing, whether the working user may write the existing
// file path (probeWrite) or make a new entry named path in its directory
// (probeCreate): 0 when the permissions and the file system allow it, else
// the errno the attempt would meet (EACCES, EROFS, ...). A full disk does
// not show here.
int probeWrite(const char* path);
int probeCreate(const char* path);

// Writes the first length bytes of the file open as sourceFd into destFd
// at destOffset: in the kernel where the file systems allow it, else
// through buffer. False on any failure, a source shorter than length
// included. Changes no name: destFd is a file being made.
bool copyData(int sourceFd, int destFd, off_t destOffset, uint64_t length, char* buffer,
              size_t bufferSize);

// Writes length bytes at offset, going on after short writes. False on any
// failure. Changes no name.
bool writeAllAt(int fd, const void* data, size_t length, off_t offset);

// A copy of the regular file open as sourceFd (status info) as the new file
// name in directory dirFd (O_EXCL), with its mode and, where allowed, its
// owner and times. Nothing is left under name on failure. Used for files of
// the run journal's own folder, never for the collection.
bool copyToNewFile(int sourceFd, const struct stat& info, int dirFd, const char* name);

// --- Recording ------------------------------------------------------------

// What the layer needs from a run journal: one call before each kind of
// change, made before the change itself. A recorder that cannot record
// ends the process (its calls return only once the record is safe).
class Recorder
{
 public:
    virtual ~Recorder() = default;
    // A file is about to be removed: where to put it instead (a path the
    // layer renames it to; on another file system the layer copies it there).
    virtual std::string beforeRemove(const char* path, const struct stat& info) = 0;
    virtual void beforeRemoveDirectory(const char* path, const struct stat& info) = 0;
    virtual void beforeMakeDirectory(const char* path) = 0;
    virtual void beforeMove(const char* source, const char* dest, const struct stat& sourceInfo) = 0;
    virtual void beforeCommitNew(const char* target, int stagedFd) = 0;
    // Keeps the file now at target before the staged one replaces it. False
    // when it cannot be kept: the change is then not made (the recorder has
    // marked it failed where it had recorded it).
    virtual bool beforeCommitReplace(const char* target, int stagedFd) = 0;
    // Keeps a copy of the file open as targetFd before it is rewritten in
    // place with image; false as for beforeCommitReplace.
    virtual bool beforeRewrite(const char* target, int targetFd, const void* image,
                               size_t length) = 0;
    virtual void beforeWriteInPlace(const char* path, const struct stat& info, size_t offset,
                                    const unsigned char* oldBytes, const unsigned char* newBytes,
                                    size_t length) = 0;
    // The change recorded last was not made.
    virtual void failed() = 0;
    // Where a complete new file may take its temporary name before its
    // rename over a file on device: a directory ending in '/', or "" for
    // beside the target.
    virtual std::string stagingDirectoryOn(dev_t device) = 0;
    // A removed file could not be put where beforeRemove said, for the
    // reason error: returns when the removal is to fail (the layer then
    // marks it failed), or ends the run.
    virtual void cannotKeep(const char* path, int error) = 0;
};

// Installs the recorder every change goes through from now on; nullptr for
// none. The caller keeps it alive while installed.
void setRecorder(Recorder* recorder);
bool isRecording();

// --- Changes --------------------------------------------------------------

// CHANGE: removes a file, as std::remove does (an empty directory given
// here goes too). 0 on success, -1 with errno set otherwise.
int removeEntry(const char* path);

// CHANGE: removes an empty directory. Results as rmdir gives them.
int removeDirectory(const char* path);

// CHANGE: creates a directory with mode (before the file-creation mask).
// Results as mkdir gives them.
int makeDirectory(const char* path, mode_t mode);

// CHANGE: gives the file at source the name dest in one step, only when
// dest is free and both are on one file system: the file keeps its
// contents, mode and times, and nothing is ever overwritten. False, with
// nothing changed, when it cannot (another file system, a name that is
// taken, no permission, a file system without the operation).
// sourceInfo is the status of source itself (links not followed), which the
// caller has just taken.
bool moveFile(const char* source, const char* dest, const struct stat& sourceInfo);

// CHANGES made while a run is taken back, by names in directories the
// caller opened beneath the collection's root (so that no symbolic link
// swapped in meanwhile leads elsewhere). They are not recorded, and run
// only while the listing cache is off. Results as the system calls give
// them: 0, or -1 with errno set.
int renameAt(int fromDir, const char* fromName, int toDir, const char* toName, bool replace);
int removeAt(int dir, const char* name);
int makeDirectoryAt(int dir, const char* name, mode_t mode);
int removeDirectoryAt(int dir, const char* name);
// Writes bytes back in place and gives the file the modification time it
// had (seconds, nanoseconds).
int restoreBytes(int fd, const void* bytes, size_t length, off_t offset, int64_t seconds,
                 int64_t nanoseconds);
// Puts the whole contents of the regular file sourceFd into the file fd in
// place (truncating it), with the modification time of source.
int restoreContents(int fd, int sourceFd, const struct stat& source);
// A copy of sourceFd under the new name toName in toDir, complete before it
// gets the name (replace: over an existing file).
int restoreCopy(int sourceFd, const struct stat& source, int toDir, const char* toName,
                bool replace);
// Writes bytes back as restoreBytes does, in a new file: a copy of fd
// (status info) with the bytes and the modification time, which then
// replaces toName in toDir in one rename. Another name of the file (a hard
// link) keeps the contents it has. -1 with nothing changed on failure.
int restoreBytesAsNewFile(int fd, const struct stat& info, const void* bytes, size_t length,
                          off_t offset, int64_t seconds, int64_t nanoseconds, int toDir,
                          const char* toName);

// CHANGE: opens stream for writing at the end of the regular file path,
// created with permission bits mode (before the file-creation mask) when it
// is missing and cut to keepLength bytes when it is longer (0 empties it).
// Nothing at path is ever opened through a symbolic link, nor as a FIFO, a
// device or a directory: false then, with errno set (ELOOP, ENXIO, EISDIR,
// EINVAL for what else is not a regular file) and the stream closed; false
// too, with errno, when the file cannot be made or opened for writing.
// Used for the error log, which a run writes through a stream.
bool openForAppending(std::ofstream& stream, const char* path, mode_t mode, uint64_t keepLength);

// Outcome of a commit.
enum class Commit
{
    DONE,
    NAME_TAKEN,  // commitNew: something of that name exists
    FAILED,
};

// New contents on their way to a name; see the calling sequence above.
class StagedFile
{
 public:
    StagedFile() = default;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile() { rollback(); }

    // EMPTY -> CREATED: a file with permission bits mode (before the
    // file-creation mask) in the directory that holds target. False, with
    // nothing created, when that directory cannot take it.
    bool create(const char* target, mode_t mode);
    // Keeps the owner and the permission bits of an existing file.
    bool takeOwnerAndModeOf(const struct stat& existing);
    // Appends bytes. False on any failure (disk full, file size limit).
    bool write(const void* data, size_t length);
    // Appends the first length bytes of the file open as sourceFd, in the
    // kernel where the file systems allow it, else through buffer. False on
    // any failure, a source shorter than length included.
    bool copyFrom(int sourceFd, uint64_t length, char* buffer, size_t bufferSize);

    // CHANGE: CREATED -> COMMITTED: the file gets the name target, which
    // must be free (never overwritten).
    Commit commitNew(const char* target);
    // CHANGE: CREATED -> COMMITTED: the file replaces the existing file
    // target in one rename.
    Commit commitReplace(const char* target);
    // Back to EMPTY, leaving nothing behind. Nothing to do once committed.
    void rollback();

    bool isCreated() const { return fd.isOpen() || modelSlot >= 0; }

 private:
    Commit commitReplaceRecorded(const char* target);
    Commit commitReplaceNow(const char* target, const std::string& tempDirectory);
    std::string journalStagingDirectory() const;
    bool linkTo(const char* name);
    Commit commitModel(const char* target, bool replace);
    bool linkUnderFreshName(const std::string& tempDirectory, std::string& tempName);

    FileDescriptor fd;
    std::string directory;  // where the file lives: its name's directory
    std::string namedTemp;  // the stand-in's name where unnamed files are refused
    int namedSlot = -1;     // its entry in the registry of stand-ins
    uint64_t size = 0;
    int modelSlot = -1;     // a dry run's staged contents (Overlay.h)
};

// The file a save rewrites, open for writing from the start: whether the
// user may write the target is decided by whether it opens for writing.
class SaveTarget
{
 public:
    // Opens an existing regular file for writing (through a symbolic
    // link), or notes that the target does not exist. False when it exists
    // but cannot be opened for writing, or is not a regular file.
    bool open(const char* path);
    // As open, for a target the caller holds open for writing already (fd,
    // the file identity names): that descriptor is used while path still
    // names that file. It must stay open as long as this object.
    bool openLoaded(const char* path, int loadedFd, const FileIdentity& identity);
    bool exists() const { return modelled ? modelExists : writeFd() >= 0; }
    const struct stat& status() const { return info; }

    // True when the target is the file identity names, has exactly one link
    // (a hard-linked copy elsewhere must not change with it) and length
    // bytes: the only file a write in place may change.
    bool allowsWriteInPlace(const FileIdentity& identity, uint64_t length) const;

    // CHANGE: writes, with one pwrite, the bytes in which newHead differs
    // from oldHead, the file's current first headLength bytes (at most
    // MAX_IN_PLACE bytes: one sector). Nothing when they are equal.
    bool writeInPlace(const unsigned char* oldHead, const unsigned char* newHead,
                      size_t headLength);

    enum class Outcome
    {
        DONE,
        NOT_CREATED,  // no new file could be made beside the target
        NOT_WRITTEN,  // writing or committing it failed
    };
    // Replaces the whole target with the image, or creates it: the image is
    // staged beside the file a link points to, with that file's owner and
    // permission bits (0664 before the mask for a new file), then committed.
    // Where that directory takes no new file (the user may not write it),
    // an existing target is rewritten in place instead: truncated and
    // written through its descriptor, keeping its inode, owner and mode;
    // a recorder keeps a copy first (Recorder::beforeRewrite). The target's
    // contents are unchanged unless DONE: a rewrite that fails puts the old
    // contents back.
    Outcome replaceWith(const void* image, size_t length);

    static const size_t MAX_IN_PLACE = 512;

 private:
    int writeFd() const { return fd.isOpen() ? fd.get() : borrowedFd; }
    Outcome rewriteInPlace(const std::string& file, const void* image, size_t length);

    std::string path;
    FileDescriptor fd;
    int borrowedFd = -1;
    struct stat info = {};
    bool modelled = false;  // a dry run: the overlay (Overlay.h) takes the save
    bool modelExists = false;
};
}  // namespace filelayer

#endif
