#include "FileLayer.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <strings.h>
#include <unistd.h>

#include "DirCache.h"
#include "Overlay.h"
#include "PathParts.h"

namespace filelayer
{
namespace
{
const char TEMP_PREFIX[] = ".zarntmp.";
const int TEMP_SUFFIX_LENGTH = 6;
const int TEMP_NAME_ATTEMPTS = 100;

// The directory part of path with its '/', or "" for a name in the working
// directory.
std::string directoryOf(const std::string& path)
{
    const std::string parent = pathparts::parentOf(path);
    return parent.empty() || parent == "/" ? parent : parent + "/";
}

std::string directoryToOpen(const std::string& directory)
{
    return directory.empty() ? std::string(".") : directory;
}

std::string procPathOf(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// A fresh hidden name in directory (which ends in '/' or is empty).
std::string tempNameIn(const std::string& directory)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::minstd_rand generator(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
    std::string name = directory + TEMP_PREFIX;
    for (int i = 0; i < TEMP_SUFFIX_LENGTH; ++i)
        name += letters[generator() % (sizeof letters - 1)];
    return name;
}

// Interrupt and termination signals wait while it lives, so that a user's
// Ctrl-C cannot fall between two steps that belong together.
class SignalsHeld
{
 public:
    SignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            sigaddset(&held, signal);
        sigprocmask(SIG_BLOCK, &held, &previous);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
    sigset_t previous;
};

// --- Stand-in registry ---------------------------------------------------------
//
// The named stand-ins that exist now. Their owners remove them on commit
// and rollback; the exits that skip the owners (std::exit from deep inside
// a change, _exit and _Exit, a signal's default end) remove them here. A
// fixed table, written only while interrupt signals are held, so that a
// signal handler can walk it: it reads the flag, then the name it guards.
const int STAND_IN_SLOTS = 16;
struct StandInSlot
{
    volatile sig_atomic_t active;
    char path[PATH_MAX];
};
StandInSlot standIns[STAND_IN_SLOTS];
// The process that made them: a forked child removes none of them.
volatile pid_t standInOwner = 0;

const int DEADLY_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM};

void removeStandInsOnSignal(int signal)
{
    removeStandInsNow();
    std::signal(signal, SIG_DFL);
    raise(signal);
}

// A signal that would end the process without a word ends it after the
// stand-ins are gone. Signals the program catches itself are left to their
// handlers, which end through an exit that cleans.
void cleanOnDeadlySignals()
{
    for (const int signal : DEADLY_SIGNALS)
    {
        struct sigaction current;
        if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
            continue;
        struct sigaction action = {};
        action.sa_handler = removeStandInsOnSignal;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

void removeStandInsAtExit()
{
    removeStandInsNow();
}

// Enters path into a free slot; -1 when the table is full or the name too
// long for it. Call with interrupt signals held.
int activateStandIn(const std::string& path)
{
    static bool atExitSet = false;
    if (!atExitSet)
        atExitSet = std::atexit(removeStandInsAtExit) == 0;
    if (path.size() >= PATH_MAX)
        return -1;
    for (int slot = 0; slot < STAND_IN_SLOTS; ++slot)
    {
        if (standIns[slot].active)
            continue;
        std::memcpy(standIns[slot].path, path.c_str(), path.size() + 1);
        standInOwner = getpid();
        std::atomic_signal_fence(std::memory_order_seq_cst);
        standIns[slot].active = 1;
        return slot;
    }
    return -1;
}

void deactivateStandIn(int& slot)
{
    if (slot >= 0)
        standIns[slot].active = 0;
    slot = -1;
}

// The file a name stands for: the target of a symbolic link, so that a save
// writes through the link and the link stays a link.
std::string fileBehind(const char* path)
{
    struct stat link;
    if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode))
    {
        char resolved[PATH_MAX];
        if (realpath(path, resolved) != nullptr)
            return resolved;
    }
    return path;
}
}  // namespace

bool writeAllAt(int fd, const void* data, size_t length, off_t offset)
{
    const char* bytes = static_cast<const char*>(data);
    while (length > 0)
    {
        const ssize_t written = pwrite(fd, bytes, length, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<size_t>(written);
        offset += written;
    }
    return true;
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other)
    {
        close();
        fd = other.release();
    }
    return *this;
}

bool FileDescriptor::close()
{
    if (fd < 0)
        return true;
    const bool closed = ::close(fd) == 0;
    fd = -1;
    return closed;
}

void removeStandInsNow()
{
    if (standInOwner != getpid())
        return;
    const int savedErrno = errno;
    for (StandInSlot& slot : standIns)
    {
        if (!slot.active)
            continue;
        unlink(slot.path);
        slot.active = 0;
    }
    errno = savedErrno;
}

FileIdentity identityOf(const struct stat& info)
{
    return FileIdentity{info.st_dev, info.st_ino};
}

bool isTemporaryName(const char* name)
{
    const size_t prefixLength = sizeof TEMP_PREFIX - 1;
    if (std::strncmp(name, TEMP_PREFIX, prefixLength) != 0 ||
        std::strlen(name) != prefixLength + TEMP_SUFFIX_LENGTH)
        return false;
    for (const char* at = name + prefixLength; *at != '\0'; ++at)
        if (!std::isalnum(static_cast<unsigned char>(*at)))
            return false;
    return true;
}

bool isToolFolderName(std::string_view component)
{
    while (!component.empty() && (component.back() == '.' || component.back() == ' '))
        component.remove_suffix(1);
    const size_t toolLength = sizeof TOOL_FOLDER - 1;
    return component.size() == toolLength && strncasecmp(component.data(), TOOL_FOLDER, toolLength) == 0;
}

bool isChangeablePath(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return false;
    std::string_view last;
    const bool named = pathparts::everyComponent(path, [&](std::string_view component) {
        if (!component.empty())
            last = component;
        return component.size() <= NAME_MAX && !isToolFolderName(component);
    });
    return named && last != "." && last != "..";
}

namespace
{
// Refuses a change to a path isChangeablePath does not accept.
bool refusedPath(const char* path)
{
    if (isChangeablePath(path))
        return false;
    errno = EPERM;
    return true;
}
}  // namespace

// --- Reading --------------------------------------------------------------

FileDescriptor openForReading(const char* path, struct stat& info, Links links)
{
    if (path == nullptr)
        return FileDescriptor();
    if (overlay::active())
    {
        bool writable;
        return FileDescriptor(overlay::openForReading(path, info, links == Links::REFUSE_LINK, writable));
    }
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    if (links == Links::REFUSE_LINK)
        flags |= O_NOFOLLOW;
    FileDescriptor file(::open(path, flags));
    if (!file || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return FileDescriptor();
    return file;
}

FileDescriptor openForReadingAndWriting(const char* path, struct stat& info, bool& writable)
{
    writable = false;
    if (path == nullptr)
        return FileDescriptor();
    if (overlay::active())
        return FileDescriptor(overlay::openForReading(path, info, false, writable));
    FileDescriptor file(::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!file)
        return openForReading(path, info);  // the user may not write it, or it is no file
    if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return FileDescriptor();
    writable = true;
    return file;
}

long long readAt(int fd, void* buffer, size_t length, off_t offset)
{
    char* bytes = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < length)
    {
        const ssize_t got = pread(fd, bytes + done, length - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<long long>(done);
}

bool readWholeFile(int fd, std::string& bytes, uint64_t maxSize)
{
    FileDescriptor reopened;
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_WRONLY)
    {
        reopened = FileDescriptor(::open(procPathOf(fd).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        fd = reopened.get();
    }
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) > maxSize)
        return false;
    bytes.assign(static_cast<size_t>(info.st_size), '\0');
    const long long got = readAt(fd, &bytes[0], bytes.size(), 0);
    if (got == static_cast<long long>(bytes.size()))
        return true;
    if (got >= 0)
        errno = EIO;  // the file ended early: it was cut while being read
    return false;
}

mode_t entryTypeAt(const char* path)
{
    struct stat info;
    return lstat(path, &info) == 0 ? info.st_mode & S_IFMT : 0;
}

int probeWrite(const char* path)
{
    return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int probeCreate(const char* path)
{
    const std::string directory = directoryToOpen(directoryOf(path));
    return faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

bool copyData(int sourceFd, int destFd, off_t destOffset, uint64_t length, char* buffer,
              size_t bufferSize)
{
    off_t from = 0;
    off_t to = destOffset;
    uint64_t left = length;
    while (left > 0)
    {
        const size_t chunk = left > (1u << 30) ? (1u << 30) : static_cast<size_t>(left);
        const ssize_t copied = copy_file_range(sourceFd, &from, destFd, &to, chunk, 0);
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied <= 0)
        {
            // Not between these file systems, or not at all: copy through
            // the buffer from where the kernel stopped.
            if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                               errno == EOPNOTSUPP || errno == EBADF))
                break;
            return false;  // an error, or a source shorter than length
        }
        left -= static_cast<uint64_t>(copied);
    }
    if (left > 0 && (buffer == nullptr || bufferSize == 0))
        return false;
    while (left > 0)
    {
        const size_t chunk = left > bufferSize ? bufferSize : static_cast<size_t>(left);
        if (readAt(sourceFd, buffer, chunk, from) != static_cast<long long>(chunk) ||
            !writeAllAt(destFd, buffer, chunk, to))
            return false;
        from += static_cast<off_t>(chunk);
        to += static_cast<off_t>(chunk);
        left -= chunk;
    }
    return true;
}

bool copyToNewFile(int sourceFd, const struct stat& info, int dirFd, const char* name)
{
    FileDescriptor to(::openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to)
        return false;
    if (fchown(to.get(), info.st_uid, info.st_gid) != 0) {}  // needs a privilege
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    char buffer[1 << 16];
    const bool copied = copyData(sourceFd, to.get(), 0, static_cast<uint64_t>(info.st_size), buffer,
                                 sizeof buffer) &&
                        fchmod(to.get(), info.st_mode & 07777) == 0 &&
                        futimens(to.get(), times) == 0 && to.close();
    if (!copied)
    {
        const int failure = errno;
        unlinkat(dirFd, name, 0);
        errno = failure;
    }
    return copied;
}

// --- Taking back ------------------------------------------------------------

int renameAt(int fromDir, const char* fromName, int toDir, const char* toName, bool replace)
{
    return renameat2(fromDir, fromName, toDir, toName, replace ? 0 : RENAME_NOREPLACE);
}

int removeAt(int dir, const char* name)
{
    return unlinkat(dir, name, 0);
}

int makeDirectoryAt(int dir, const char* name, mode_t mode)
{
    if (mkdirat(dir, name, mode) != 0)
        return -1;
    // The file-creation mask took bits away that the directory had.
    const FileDescriptor made(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made)
        fchmod(made.get(), mode & 07777);
    return 0;
}

int removeDirectoryAt(int dir, const char* name)
{
    return unlinkat(dir, name, AT_REMOVEDIR);
}

int restoreBytes(int fd, const void* bytes, size_t length, off_t offset, int64_t seconds,
                 int64_t nanoseconds)
{
    if (!writeAllAt(fd, bytes, length, offset))
        return -1;
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
    futimens(fd, times);
    return 0;
}

int restoreContents(int fd, int sourceFd, const struct stat& source)
{
    char buffer[1 << 16];
    if (ftruncate(fd, 0) != 0 ||
        !copyData(sourceFd, fd, 0, static_cast<uint64_t>(source.st_size), buffer, sizeof buffer))
        return -1;
    const struct timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
    futimens(fd, times);
    return 0;
}

namespace
{
// A copy of sourceFd, with length bytes at offset replaced by bytes, under
// a hidden temporary name in toDir: owner, mode and the modification time
// modified. False with nothing left on failure.
bool stagePatchedCopy(int sourceFd, const struct stat& source, const void* bytes, size_t length,
                      off_t offset, const struct timespec& modified, int toDir, std::string& temp)
{
    for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt)
    {
        temp = tempNameIn("");
        FileDescriptor to(::openat(toDir, temp.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!to && errno == EEXIST)
            continue;
        if (!to)
            return false;
        if (fchown(to.get(), source.st_uid, source.st_gid) != 0) {}  // needs a privilege
        const struct timespec times[2] = {source.st_atim, modified};
        char buffer[1 << 16];
        const bool made =
            copyData(sourceFd, to.get(), 0, static_cast<uint64_t>(source.st_size), buffer,
                     sizeof buffer) &&
            (length == 0 || writeAllAt(to.get(), bytes, length, offset)) &&
            fchmod(to.get(), source.st_mode & 07777) == 0 && futimens(to.get(), times) == 0 &&
            to.close();
        if (made)
            return true;
        const int failure = errno;
        unlinkat(toDir, temp.c_str(), 0);
        errno = failure;
        return false;
    }
    errno = EEXIST;
    return false;
}

int renameStaged(int toDir, const std::string& temp, const char* toName, bool replace)
{
    if (renameAt(toDir, temp.c_str(), toDir, toName, replace) == 0)
        return 0;
    const int failure = errno;
    unlinkat(toDir, temp.c_str(), 0);
    errno = failure;
    return -1;
}
}  // namespace

int restoreCopy(int sourceFd, const struct stat& source, int toDir, const char* toName, bool replace)
{
    std::string temp;
    if (!stagePatchedCopy(sourceFd, source, nullptr, 0, 0, source.st_mtim, toDir, temp))
        return -1;
    return renameStaged(toDir, temp, toName, replace);
}

int restoreBytesAsNewFile(int fd, const struct stat& info, const void* bytes, size_t length,
                          off_t offset, int64_t seconds, int64_t nanoseconds, int toDir,
                          const char* toName)
{
    const struct timespec modified = {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)};
    std::string temp;
    if (!stagePatchedCopy(fd, info, bytes, length, offset, modified, toDir, temp))
        return -1;
    return renameStaged(toDir, temp, toName, true);
}

// --- Changes --------------------------------------------------------------

namespace
{
Recorder* recorder = nullptr;

// Tells the recorder that the change it recorded last was not made, keeping
// the errno of the failure for the caller.
void journalFailed()
{
    const int failure = errno;
    recorder->failed();
    errno = failure;
}

// A failed removal may have left anything: the listing is read again.
void reportRemoval(const char* path, int result)
{
    if (result == 0)
        dircache::entryRemoved(path);
    else
        dircache::entryChanged(path);
}

// Puts the file at path where the recorder keeps it: a rename, never over
// an existing entry, or where the kept folder is on another file system a
// copy followed by the removal of path. 0, or -1 with errno as the removal
// of path would set it.
int keepByRename(const char* path, const char* kept, const struct stat& info)
{
    errno = 0;
    if (renameat2(AT_FDCWD, path, AT_FDCWD, kept, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno == EXDEV)
    {
        struct stat now;
        const FileDescriptor source = openForReading(path, now, Links::REFUSE_LINK);
        if (source && !(identityOf(now) == identityOf(info)))
            errno = ESTALE;
        else if (source && copyToNewFile(source.get(), now, AT_FDCWD, kept))
        {
            if (unlink(path) == 0)
                return 0;
            const int unlinkError = errno;
            unlink(kept);
            errno = unlinkError;
            return -1;
        }
    }
    const int failure = errno != 0 ? errno : EPERM;
    recorder->cannotKeep(path, failure);
    errno = failure;
    return -1;
}

// With a journal a removed file goes into the journal's folder, from where
// an undo can put it back; a directory is removed as an empty one.
int removeKeepingOld(const char* path)
{
    struct stat info;
    if (lstat(path, &info) != 0)
        return -1;
    if (S_ISDIR(info.st_mode))
        return removeDirectory(path);
    const std::string kept = recorder->beforeRemove(path, info);
    const int result = keepByRename(path, kept.c_str(), info);
    if (result != 0)
        journalFailed();
    reportRemoval(path, result);
    return result;
}
}  // namespace

void setRecorder(Recorder* newRecorder)
{
    recorder = newRecorder;
}

bool isRecording()
{
    return recorder != nullptr;
}

int removeEntry(const char* path)
{
    if (refusedPath(path))
        return -1;
    if (overlay::active())
        return overlay::removeEntry(path);
    if (isRecording())
        return removeKeepingOld(path);
    const int result = std::remove(path);
    reportRemoval(path, result);
    return result;
}

int removeDirectory(const char* path)
{
    if (refusedPath(path))
        return -1;
    if (overlay::active())
        return overlay::removeDirectory(path);
    struct stat info;
    const bool known = lstat(path, &info) == 0;
    const bool recorded = isRecording() && known;
    if (recorded)
        recorder->beforeRemoveDirectory(path, info);
    const int result = rmdir(path);
    if (result != 0 && recorded)
        journalFailed();
    if (result == 0)
        dircache::directoryRemoved(path, known ? &info : nullptr);
    else
        dircache::entryChanged(path);
    return result;
}

int makeDirectory(const char* path, mode_t mode)
{
    if (refusedPath(path))
        return -1;
    if (overlay::active())
        return overlay::makeDirectory(path, mode);
    // Something in the way makes mkdir fail: nothing to record then.
    struct stat info;
    const bool recorded = isRecording() && lstat(path, &info) != 0;
    if (recorded)
        recorder->beforeMakeDirectory(path);
    const int result = mkdir(path, mode);
    if (result != 0 && recorded)
        journalFailed();
    if (result == 0)
        dircache::entryAdded(path);
    else
        dircache::entryChanged(path);
    return result;
}

bool moveFile(const char* source, const char* dest, const struct stat& info)
{
    if (refusedPath(source) || refusedPath(dest))
        return false;
    if (overlay::active())
        return overlay::moveFile(source, dest);
    const bool recorded = isRecording();
    if (recorded)
        recorder->beforeMove(source, dest, info);
    if (renameat2(AT_FDCWD, source, AT_FDCWD, dest, RENAME_NOREPLACE) != 0)
    {
        if (recorded)
            journalFailed();
        return false;
    }
    dircache::entryRemoved(source);
    dircache::entryAdded(dest);
    return true;
}

bool openForAppending(std::ofstream& stream, const char* path, mode_t mode, uint64_t keepLength)
{
    stream.close();
    // O_NONBLOCK: a FIFO without a reader is refused at once (ENXIO).
    FileDescriptor file(::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (!file)
        return false;
    dircache::entryChanged(path);
    struct stat info;
    if (fstat(file.get(), &info) != 0)
        return false;
    if (!S_ISREG(info.st_mode))
    {
        errno = EINVAL;
        return false;
    }
    if (static_cast<uint64_t>(info.st_size) > keepLength &&
        ftruncate(file.get(), static_cast<off_t>(keepLength)) != 0)
        return false;
    // The stream opens the very file just checked, whatever the name may
    // stand for a moment later.
    errno = 0;
    stream.open(procPathOf(file.get()), std::ios::out | std::ios::app | std::ios::binary);
    if (!stream.is_open())
    {
        stream.clear();
        stream.open(path, std::ios::out | std::ios::app | std::ios::binary);  // without /proc
    }
    if (stream.is_open())
        return true;
    if (errno == 0)
        errno = EIO;
    return false;
}

// --- StagedFile -----------------------------------------------------------

bool StagedFile::create(const char* target, mode_t mode)
{
    rollback();
    if (overlay::active())
    {
        modelSlot = overlay::stageCreate(target, mode);
        return modelSlot >= 0;
    }
    directory = directoryOf(target);
    const std::string where = directoryToOpen(directory);
    fd = FileDescriptor(::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (fd)
        return true;
    // Only a file system that cannot make unnamed files gets a named stand-in.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return false;
    cleanOnDeadlySignals();
    const SignalsHeld signalsHeld;  // no exit between the name and its entry
    for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS && !fd; ++attempt)
    {
        namedTemp = tempNameIn(directory);
        fd = FileDescriptor(::open(namedTemp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!fd && errno != EEXIST)
            break;
    }
    if (fd)
        namedSlot = activateStandIn(namedTemp);
    if (fd && namedSlot < 0)
    {
        unlink(namedTemp.c_str());
        fd.close();
        errno = EMFILE;
    }
    if (!fd)
    {
        namedTemp.clear();
        return false;
    }
    dircache::entryChanged(namedTemp.c_str());
    return true;
}

bool StagedFile::takeOwnerAndModeOf(const struct stat& existing)
{
    if (modelSlot >= 0)
    {
        overlay::stageOwnerAndMode(modelSlot, existing);
        return true;
    }
    // Keeping the owner needs privileges; without them the file is ours.
    if (fchown(fd.get(), existing.st_uid, existing.st_gid) != 0) {}
    return fchmod(fd.get(), existing.st_mode & 07777) == 0;
}

bool StagedFile::write(const void* data, size_t length)
{
    if (modelSlot >= 0)
        return overlay::stageWrite(modelSlot, data, length);
    if (!fd || !writeAllAt(fd.get(), data, length, static_cast<off_t>(size)))
        return false;
    size += length;
    return true;
}

bool StagedFile::copyFrom(int sourceFd, uint64_t length, char* buffer, size_t bufferSize)
{
    if (modelSlot >= 0)
        return overlay::stageCopyFrom(modelSlot, sourceFd, length);
    if (!fd || !copyData(sourceFd, fd.get(), static_cast<off_t>(size), length, buffer, bufferSize))
        return false;
    size += length;
    return true;
}

bool StagedFile::linkUnderFreshName(const std::string& tempDirectory, std::string& tempName)
{
    for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt)
    {
        tempName = tempNameIn(tempDirectory);
        if (linkTo(tempName.c_str()))
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool StagedFile::linkTo(const char* name)
{
    if (!namedTemp.empty())
        return link(namedTemp.c_str(), name) == 0;
    if (linkat(AT_FDCWD, procPathOf(fd.get()).c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0)
        return true;
    // Without /proc: the same by descriptor, which needs a privilege.
    return errno == ENOENT && linkat(fd.get(), "", AT_FDCWD, name, AT_EMPTY_PATH) == 0;
}

Commit StagedFile::commitNew(const char* target)
{
    if (refusedPath(target))
        return Commit::FAILED;
    if (modelSlot >= 0)
        return commitModel(target, false);
    if (!fd)
        return Commit::FAILED;
    const bool recorded = isRecording();
    if (recorded)
        recorder->beforeCommitNew(target, fd.get());
    const bool linked = linkTo(target);
    const int linkError = errno;
    if (!linked && recorded)
        journalFailed();
    if (!linked)
        return linkError == EEXIST ? Commit::NAME_TAKEN : Commit::FAILED;
    dircache::entryAdded(target);
    rollback();  // drops the descriptor and a named stand-in
    return Commit::DONE;
}

Commit StagedFile::commitReplace(const char* target)
{
    if (refusedPath(target))
        return Commit::FAILED;
    if (modelSlot >= 0)
        return commitModel(target, true);
    if (!fd)
        return Commit::FAILED;
    if (isRecording())
        return commitReplaceRecorded(target);
    return commitReplaceNow(target, directoryOf(target));
}

// While a journal records, the complete file's temporary name goes into the
// journal's folder, so that a kill before the rename leaves nothing in the
// collection; beside the target where that folder is on another file system.
Commit StagedFile::commitReplaceRecorded(const char* target)
{
    if (!recorder->beforeCommitReplace(target, fd.get()))
        return Commit::FAILED;
    std::string tempDirectory = journalStagingDirectory();
    if (tempDirectory.empty())
        tempDirectory = directoryOf(target);
    const Commit committed = commitReplaceNow(target, tempDirectory);
    if (committed != Commit::DONE)
        journalFailed();
    return committed;
}

// The staged file lives in the target's directory: its device is the one a
// rename over the target stays on.
std::string StagedFile::journalStagingDirectory() const
{
    struct stat info;
    if (fstat(fd.get(), &info) != 0)
        return std::string();
    return recorder->stagingDirectoryOn(info.st_dev);
}

Commit StagedFile::commitReplaceNow(const char* target, const std::string& tempDirectory)
{
    const SignalsHeld signalsHeld;
    if (!namedTemp.empty())
    {
        if (std::rename(namedTemp.c_str(), target) != 0)
            return Commit::FAILED;
        dircache::entryReplaced(target);
        deactivateStandIn(namedSlot);
        namedTemp.clear();
        fd.close();
        return Commit::DONE;
    }
    std::string tempName;
    bool linked = linkUnderFreshName(tempDirectory, tempName);
    // The journal's folder refused the name (a second mount of the same file
    // system, which no link crosses; no permission): beside the target then.
    if (!linked && tempDirectory != directoryOf(target))
        linked = linkUnderFreshName(directoryOf(target), tempName);
    if (!linked)
        return Commit::FAILED;
    int tempSlot = activateStandIn(tempName);
    const bool renamed = tempSlot >= 0 && std::rename(tempName.c_str(), target) == 0;
    if (!renamed)
    {
        unlink(tempName.c_str());
        dircache::entryChanged(tempName.c_str());
    }
    deactivateStandIn(tempSlot);
    if (!renamed)
        return Commit::FAILED;
    dircache::entryReplaced(target);
    fd.close();
    return Commit::DONE;
}

Commit StagedFile::commitModel(const char* target, bool replace)
{
    const int result = overlay::stageCommit(modelSlot, target, replace);
    modelSlot = -1;
    return result == 0 ? Commit::DONE : result == EEXIST ? Commit::NAME_TAKEN : Commit::FAILED;
}

void StagedFile::rollback()
{
    if (modelSlot >= 0)
        overlay::stageDrop(modelSlot);
    modelSlot = -1;
    if (!namedTemp.empty())
    {
        const SignalsHeld signalsHeld;
        unlink(namedTemp.c_str());
        deactivateStandIn(namedSlot);
        dircache::entryChanged(namedTemp.c_str());
        namedTemp.clear();
    }
    fd.close();
    size = 0;
}

// --- SaveTarget -----------------------------------------------------------

bool SaveTarget::open(const char* target)
{
    path = target;
    borrowedFd = -1;
    if (refusedPath(target))
        return false;
    if (overlay::active())
    {
        modelled = true;
        return overlay::openTarget(target, modelExists, info);
    }
    fd = FileDescriptor(::open(target, O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return errno == ENOENT;
    return fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode);
}

bool SaveTarget::openLoaded(const char* target, int loadedFd, const FileIdentity& identity)
{
    path = target;
    fd.close();
    borrowedFd = -1;
    if (refusedPath(target))
        return false;
    if (overlay::active())
        return open(target);
    if (stat(target, &info) == 0 && S_ISREG(info.st_mode) && identityOf(info) == identity)
    {
        borrowedFd = loadedFd;
        return true;
    }
    return open(target);
}

bool SaveTarget::allowsWriteInPlace(const FileIdentity& identity, uint64_t length) const
{
    return exists() && S_ISREG(info.st_mode) && info.st_nlink == 1 && identityOf(info) == identity &&
           static_cast<uint64_t>(info.st_size) == length;
}

bool SaveTarget::writeInPlace(const unsigned char* oldHead, const unsigned char* newHead,
                              size_t headLength)
{
    if (!exists() || headLength > MAX_IN_PLACE)
        return false;
    size_t first = 0;
    while (first < headLength && oldHead[first] == newHead[first])
        ++first;
    if (first == headLength)
        return true;
    size_t end = headLength;
    while (oldHead[end - 1] == newHead[end - 1])
        --end;
    if (modelled)
        return overlay::writeHead(path.c_str(), first, newHead + first, end - first);
    const bool recorded = isRecording();
    if (recorded)
        recorder->beforeWriteInPlace(path.c_str(), info, first, oldHead + first, newHead + first,
                                    end - first);
    const ssize_t written = pwrite(writeFd(), newHead + first, end - first, static_cast<off_t>(first));
    if (written != static_cast<ssize_t>(end - first) && recorded)
        journalFailed();
    return written == static_cast<ssize_t>(end - first);
}

SaveTarget::Outcome SaveTarget::replaceWith(const void* image, size_t length)
{
    if (modelled)
    {
        const int outcome = overlay::replaceWhole(path.c_str(), image, length, info);
        return outcome == 0 ? Outcome::DONE : outcome == 1 ? Outcome::NOT_CREATED : Outcome::NOT_WRITTEN;
    }
    const std::string file = exists() ? fileBehind(path.c_str()) : path;
    StagedFile staged;
    const bool created = exists() ? staged.create(file.c_str(), 0600) && staged.takeOwnerAndModeOf(info)
                                  : staged.create(file.c_str(), 0664);
    if (!created)
        return exists() ? rewriteInPlace(file, image, length) : Outcome::NOT_CREATED;
    if (!staged.write(image, length))
        return Outcome::NOT_WRITTEN;
    const Commit committed =
        exists() ? staged.commitReplace(file.c_str()) : staged.commitNew(file.c_str());
    return committed == Commit::DONE ? Outcome::DONE : Outcome::NOT_WRITTEN;
}

// The target's directory takes no new file, so the save truncates the
// target and writes it again, the one way left. The old contents are read
// first: a write that fails puts them back, and with them the file's time.
SaveTarget::Outcome SaveTarget::rewriteInPlace(const std::string& file, const void* image,
                                               size_t length)
{
    std::string old;
    if (!readWholeFile(writeFd(), old, UINT64_MAX))
        return Outcome::NOT_CREATED;
    const bool recorded = isRecording();
    if (recorded && !recorder->beforeRewrite(file.c_str(), writeFd(), image, length))
        return Outcome::NOT_WRITTEN;
    bool written;
    bool restored = false;
    {
        const SignalsHeld signalsHeld;
        written = ftruncate(writeFd(), 0) == 0 && writeAllAt(writeFd(), image, length, 0);
        if (!written)
        {
            const int failure = errno;
            const struct timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
            restored = ftruncate(writeFd(), 0) == 0 &&
                       writeAllAt(writeFd(), old.data(), old.size(), 0) &&
                       futimens(writeFd(), times) == 0;
            errno = failure;
        }
    }
    // Restored, the change was not made; otherwise the record stands for a
    // file that holds neither contents, which an undo names.
    if (!written && restored && recorded)
        journalFailed();
    if (!written)
        return Outcome::NOT_WRITTEN;
    fstat(writeFd(), &info);
    return Outcome::DONE;
}
}  // namespace filelayer
