// Recording a run: the journal's header and one record before each change.
#include "Journal.h"
#include "PathParts.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace journal
{
namespace
{
uint64_t randomSeed()
{
    uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed))
    {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        seed = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ULL ^
               static_cast<uint64_t>(now.tv_sec) ^ static_cast<uint64_t>(getpid()) << 32;
    }
    return seed;
}

std::string realPathOf(const char* path)
{
    char resolved[PATH_MAX];
    return realpath(path, resolved) != nullptr ? std::string(resolved) : std::string();
}

// "../A//b/./c" -> "../A/b/c": the same path in the one spelling the
// journal's rule allows.
std::string withoutEmptyComponents(const std::string& path)
{
    std::string out;
    pathparts::everyComponent(path, [&](std::string_view part) {
        if (!part.empty() && part != ".")
            out.append(out.empty() ? "" : "/").append(part);
        return true;
    });
    return out;
}

bool contentOfPath(const char* path, ContentId& id)
{
    const filelayer::FileDescriptor file(::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    return file && hashDescriptor(file.get(), id);
}

// What a removed entry was: a file's contents, a link's text. A file the
// run may not read (a removal needs no read access) is known by its length
// and the seconds of its modification time, which the rename into the kept
// folder keeps.
bool describeEntry(const char* path, const struct stat& info, Record& record)
{
    if (S_ISREG(info.st_mode))
    {
        record.entryType = REGULAR_FILE;
        if (contentOfPath(path, record.before))
            return true;
        record.entryType = UNREAD_FILE;
        record.before = unreadFileId(info);
        return true;
    }
    if (S_ISLNK(info.st_mode))
    {
        record.entryType = SYMBOLIC_LINK;
        char target[PATH_MAX];
        const ssize_t length = readlink(path, target, sizeof target);
        if (length < 0)
            return false;
        record.before.size = static_cast<uint64_t>(length);
        record.before.hash = hashBytes(target, static_cast<size_t>(length));
        return true;
    }
    record.entryType = OTHER_ENTRY;
    return true;
}
}  // namespace

// --- Opening ------------------------------------------------------------------

bool Writer::open(const std::string& name, std::string& error)
{
    scriptName = name;
    if (!openFolder(folder, "../" + std::string(JOURNAL_DIR), false, true, error))
        return false;
    keptDir = openKeptFolder(folder, scriptName, true, error);
    if (!keptDir)
        return false;
    struct stat info;
    if (fstat(folder.dir.get(), &info) != 0)
    {
        error = std::strerror(errno);
        return false;
    }
    folderDevice = info.st_dev;
    const std::string here = realPathOf(".");
    workingName = here.substr(here.rfind('/') + 1);
    return true;
}

bool Writer::begin(const StartRecord& start, std::string& error)
{
    if (!open(start.scriptName, error))
        return false;
    // A new run begins with an empty kept folder. Files in it belong to a
    // run whose journal is lost, and may be the only copies of what it took
    // out of the tree: they are never removed here.
    std::vector<std::string> left;
    if (!keptEntries(folder, scriptName, left, error))
        return false;
    if (!left.empty())
    {
        error = "``" + folder.path + "/" + keptFolderName(scriptName) + "'' holds files of an earlier run";
        return false;
    }
    fd = filelayer::FileDescriptor(::openat(folder.dir.get(), journalFileName(scriptName).c_str(),
                                            O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                                            0600));
    if (!fd)
    {
        error = std::strerror(errno);
        return false;
    }
    seed = randomSeed();
    Record record;
    record.kind = START;
    record.start = start;
    const std::string header = encodeHeader(seed);
    const std::string bytes = header + encodeRecord(record, seed, header.size());
    if (!filelayer::writeAllAt(fd.get(), bytes.data(), bytes.size(), 0))
    {
        error = std::strerror(errno);
        fd = filelayer::FileDescriptor();
        return false;
    }
    length = bytes.size();
    return true;
}

bool Writer::reopen(const Journal& old, std::string& error)
{
    if (!open(old.scriptName, error))
        return false;
    fd = filelayer::FileDescriptor(::openat(folder.dir.get(), journalFileName(scriptName).c_str(),
                                            O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ftruncate(fd.get(), static_cast<off_t>(old.doneLength)) != 0)
    {
        error = std::strerror(errno);
        fd = filelayer::FileDescriptor();
        return false;
    }
    seed = old.seed;
    length = old.doneLength;
    // Kept names go on in sequence after those of the finished blocks; the
    // block the run was cut in, taken back, kept nothing that is left.
    nextKept = 0;
    for (size_t i = 0; i < old.changesDone; ++i)
        if (keepsOldEntry(old.changes[i].kind))
            ++nextKept;
    return true;
}

// --- Records ------------------------------------------------------------------

[[noreturn]] void Writer::stop(const std::string& what)
{
    const std::string message = "Error: Could not write the run journal ``" +
                                journalPath(scriptName) + "'' (" + what +
                                "). The run stopped before its next change.";
    fd = filelayer::FileDescriptor();
    if (stopHandler != nullptr)
        stopHandler(message.c_str());
    std::fputs((message + "\n").c_str(), stderr);
    filelayer::removeStandInsNow();
    std::_Exit(255);
}

bool Writer::writeRecord(const Record& record)
{
    const std::string bytes = encodeRecord(record, seed, length);
    if (!filelayer::writeAllAt(fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(length)))
        return false;
    length += bytes.size();
    return true;
}

// Appends one record, after a block-done record kept back, in one write: a
// kill leaves the last of them cut, never one in the middle.
void Writer::append(const Record& record)
{
    std::string bytes = pendingDone;
    bytes += encodeRecord(record, seed, length + pendingDone.size());
    if (!filelayer::writeAllAt(fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(length)))
        stop(std::strerror(errno));
    pendingDone.clear();
    length += bytes.size();
}

std::string Writer::nextKeptName()
{
    return std::to_string(nextKept++);
}

std::string Writer::keptPath(const std::string& name) const
{
    return folder.path + "/" + keptFolderName(scriptName) + "/" + name;
}

// Every name the journal holds is one in the collection, spelled from the
// working directory's parent: "../" and the path below the main directory.
std::string Writer::collectionPath(const char* path)
{
    std::string spelled = path;
    if (!spelled.empty() && spelled[0] == '/')
    {
        const std::string root = realPathOf("..") + "/";
        spelled = spelled.compare(0, root.size(), root) == 0 ? "../" + spelled.substr(root.size())
                                                             : std::string();
    }
    else if (spelled.compare(0, 3, "../") != 0)
        spelled = "../" + workingName + "/" + spelled;
    spelled = withoutEmptyComponents(spelled);
    if (!isCollectionPath(spelled))
        stop("``" + std::string(path) + "'' is not a path in the collection");
    return spelled;
}

void Writer::beforeCreateLog(const char* path)
{
    Record record;
    record.kind = CREATE_LOG;
    record.path = collectionPath(path);
    append(record);
}

void Writer::blockDone(const BlockDone& done)
{
    Record record;
    record.kind = BLOCK_DONE;
    record.done = done;
    pendingDone = encodeRecord(record, seed, length);
}

bool Writer::flush()
{
    if (!fd || pendingDone.empty())
        return true;
    const bool written =
        filelayer::writeAllAt(fd.get(), pendingDone.data(), pendingDone.size(), static_cast<off_t>(length));
    if (written)
        length += pendingDone.size();
    pendingDone.clear();
    return written;
}

bool Writer::finish(int errors)
{
    if (!fd)
        return true;
    Record record;
    record.kind = FINISHED;
    record.finishedErrors = errors;
    record.finishedTime = static_cast<int64_t>(std::time(nullptr));
    const bool written = flush() && writeRecord(record) && fd.close();
    fd = filelayer::FileDescriptor();
    return written;
}

std::string Writer::beforeRemove(const char* path, const struct stat& info)
{
    Record record;
    record.kind = REMOVE;
    record.path = collectionPath(path);
    if (!describeEntry(path, info, record))
        stop("cannot read the link ``" + std::string(path) + "'': " + std::strerror(errno));
    record.other = nextKeptName();
    append(record);
    return keptPath(record.other);
}

void Writer::beforeRemoveDirectory(const char* path, const struct stat& info)
{
    Record record;
    record.kind = REMOVE_DIR;
    record.path = collectionPath(path);
    record.mode = info.st_mode & 07777;
    append(record);
}

void Writer::beforeMakeDirectory(const char* path)
{
    Record record;
    record.kind = MAKE_DIR;
    record.path = collectionPath(path);
    append(record);
}

void Writer::beforeMove(const char* source, const char* dest, const struct stat& sourceInfo)
{
    Record record;
    record.kind = MOVE;
    record.path = collectionPath(source);
    record.other = collectionPath(dest);
    record.stat.size = static_cast<uint64_t>(sourceInfo.st_size);
    record.stat.seconds = static_cast<int64_t>(sourceInfo.st_mtim.tv_sec);
    append(record);
}

void Writer::beforeCommitNew(const char* target, int stagedFd)
{
    Record record;
    record.kind = NEW_FILE;
    record.path = collectionPath(target);
    if (!hashDescriptor(stagedFd, record.after))
        stop(std::strerror(errno));
    append(record);
}

// The old file is recorded first and kept after: a kill in between leaves a
// record whose change was never made, which continuing and undo know. A kept
// name is never reused or replaced: a name in the way fails the change.
bool Writer::beforeCommitReplace(const char* target, int stagedFd)
{
    Record record;
    record.kind = SAVE;
    record.path = collectionPath(target);
    struct stat info;
    const filelayer::FileDescriptor old = filelayer::openForReading(target, info);
    if (!hashDescriptor(stagedFd, record.after) || !old || !hashDescriptor(old.get(), record.before))
        return false;  // nothing recorded: the change is not made
    record.other = nextKeptName();
    append(record);
    const char* kept = record.other.c_str();
    // The old file itself where a link can be made, else a copy of it.
    if (linkat(AT_FDCWD, target, keptDir.get(), kept, 0) != 0 &&
        (errno == EEXIST || !filelayer::copyToNewFile(old.get(), info, keptDir.get(), kept)))
        return keepFailed(target);
    return true;
}

bool Writer::beforeRewrite(const char* target, int, const void* image, size_t imageLength)
{
    Record record;
    record.kind = REWRITE;
    record.path = collectionPath(target);
    record.after.size = imageLength;
    record.after.hash = hashBytes(image, imageLength);
    struct stat info;
    const filelayer::FileDescriptor old = filelayer::openForReading(target, info);
    if (!old || !hashDescriptor(old.get(), record.before))
        return false;
    record.other = nextKeptName();
    append(record);
    if (!filelayer::copyToNewFile(old.get(), info, keptDir.get(), record.other.c_str()))
        return keepFailed(target);
    return true;
}

void Writer::beforeWriteInPlace(const char* path, const struct stat& info, size_t offset,
                                const unsigned char* oldBytes, const unsigned char* newBytes,
                                size_t count)
{
    Record record;
    record.kind = WRITE;
    record.path = collectionPath(path);
    record.offset = offset;
    record.stat.size = static_cast<uint64_t>(info.st_size);
    record.stat.seconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    record.nanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
    record.oldBytes.assign(reinterpret_cast<const char*>(oldBytes), count);
    record.newBytes.assign(reinterpret_cast<const char*>(newBytes), count);
    append(record);
}

void Writer::failed()
{
    Record record;
    record.kind = FAILED;
    append(record);
}

std::string Writer::stagingDirectoryOn(dev_t device)
{
    if (!fd || device != folderDevice)
        return std::string();
    return folder.path + "/";
}

// A disk without room (or failing) stops the run, which can go on once
// there is room; any other reason fails the one change.
void Writer::cannotKeep(const char* path, int error)
{
    if (error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO)
        stop("cannot keep ``" + std::string(path) + "'': " + std::strerror(error));
}

bool Writer::keepFailed(const char* path)
{
    const int error = errno;
    cannotKeep(path, error);
    failed();
    errno = error;
    return false;
}
}  // namespace journal
