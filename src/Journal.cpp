// The run journal: recording, reading back and taking back changes.
#include "Journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "FileLayer.h"

namespace journal
{
// Folder name, relative to the working directory, under which every journal, kept folder and
// staged temporary lives; each path built here starts with it.
const char* const JOURNAL_DIR = ".zarnupdate";

namespace
{
const char FORMAT_TAG[] = "ZJ1";
// 64 KiB, the size of the stack buffer copyFile hands to filelayer::copyData.
const size_t COPY_CHUNK = 1 << 16;

// Set by setStopHandler; stopRun calls it, if set, before writing its own message and exiting.
void (*stopHandler)(const char*) = nullptr;

// The journal being written.
struct Recorder
{
    // Journal file opened by openJournal with O_APPEND, so every write lands at the current end,
    // including after reopen's ftruncate.
    filelayer::FileDescriptor fd;
    std::string scriptName;
    // The script's kept folder, for example ".zarnupdate/Update47.kept" for "Update47.zrn".
    std::string keptDir;
    // Number of the next kept file name; nextKeptPath hands it out and increments it, and reopen
    // sets it past the numbers used by finished blocks.
    uint64_t nextKept = 0;
    std::string pendingDone;  // a block-done record not written yet
    // True from a successful begin or reopen until end, finish or stopRun; flush and
    // stagingDirectoryOn do nothing while it is false.
    bool active = false;
    // False when stat of JOURNAL_DIR failed in openJournal; stagingDirectoryOn then always answers
    // empty.
    bool folderKnown = false;
    dev_t folderDevice = 0;   // the file system of JOURNAL_DIR
};
// The single recorder shared by all recording calls; at most one journal is written at a time, and
// openJournal and end reset it wholesale.
Recorder recorder;

std::string baseNameOf(const std::string& scriptName)
{
    // Only the last dot counts: "a.b.zrn" gives "a.b", and a name with no dot is used whole.
    const size_t dot = scriptName.rfind('.');
    return dot == std::string::npos ? scriptName : scriptName.substr(0, dot);
}

std::string keptDirOf(const std::string& scriptName)
{
    return std::string(JOURNAL_DIR) + "/" + baseNameOf(scriptName) + ".kept";
}

// --- Record text ------------------------------------------------------------

void putText(std::string& out, const std::string& text)
{
    // Length-prefixed text: "a b" becomes " 3:a b", so spaces and line ends inside a name cannot
    // end the field early.
    out += ' ';
    out += std::to_string(text.size());
    out += ':';
    out += text;
}

void putNumber(std::string& out, uint64_t number)
{
    out += ' ';
    out += std::to_string(number);
}

void putSigned(std::string& out, int64_t number)
{
    out += ' ';
    out += std::to_string(number);
}

// Four fields in a fixed order, inode, size, seconds, nanoseconds; Fields::fingerprint reads them
// back in the same order.
void putFingerprint(std::string& out, const Fingerprint& fp)
{
    putNumber(out, fp.inode);
    putNumber(out, fp.size);
    putSigned(out, fp.seconds);
    putSigned(out, fp.nanoseconds);
}

void putHex(std::string& out, const unsigned char* bytes, size_t length)
{
    // Two lowercase digits per byte, high nibble first: bytes 0xab 0x05 give " ab05".
    // Fields::isHex accepts only lowercase, matching these digits.
    static const char digits[] = "0123456789abcdef";
    out += ' ';
    for (size_t i = 0; i < length; ++i)
    {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    // A zero-length run is written as "-" so that Fields::hex can still tell it apart from a
    // missing field.
    if (length == 0)
        out += '-';
}

// Reads the fields of one record line.
class Fields
{
 public:
    // Reads text[at, end) by reference; the string must outlive this reader. Every reader returns
    // false at the first mismatch and leaves at wherever it stopped.
    Fields(const std::string& text, size_t at, size_t end) : text(text), at(at), end(end) {}

    bool text_(std::string& value)
    {
        uint64_t length = 0;
        // After the digits, at points at the ':'; end - at - 1 is what follows it, so a length
        // that runs past the end fails instead of reading beyond the record.
        if (!space() || !digits(length) || at >= end || text[at] != ':' || end - at - 1 < length)
            return false;
        value = text.substr(at + 1, static_cast<size_t>(length));
        at += 1 + static_cast<size_t>(length);
        return true;
    }
    bool number(uint64_t& value) { return space() && digits(value); }
    bool signedNumber(int64_t& value)
    {
        if (!space())
            return false;
        bool negative = false;
        if (at < end && text[at] == '-')
        {
            negative = true;
            ++at;
        }
        uint64_t magnitude = 0;
        if (!digits(magnitude))
            return false;
        value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        return true;
    }
    // The layout putFingerprint writes: two unsigned numbers, then two signed ones.
    bool fingerprint(Fingerprint& fp)
    {
        return number(fp.inode) && number(fp.size) && signedNumber(fp.seconds) &&
               signedNumber(fp.nanoseconds);
    }
    bool hex(std::string& bytes)
    {
        if (!space())
            return false;
        bytes.clear();
        // "-" is the empty run putHex writes; it succeeds with bytes left empty.
        if (at < end && text[at] == '-')
        {
            ++at;
            return true;
        }
        while (at + 1 < end && isHex(text[at]) && isHex(text[at + 1]))
        {
            bytes += static_cast<char>(hexValue(text[at]) * 16 + hexValue(text[at + 1]));
            at += 2;
        }
        // Stops at the first non-hex pair; an empty result is refused, so a field that is neither
        // "-" nor hex fails.
        return !bytes.empty();
    }
    bool atEnd() const { return at == end; }
    size_t position() const { return at; }
    // The character that names a record.
    bool kind(char& type)
    {
        if (at >= end)
            return false;
        type = text[at++];
        return true;
    }
    // Each record ends in exactly one '\n'; a record cut short by a kill has none, so parse stops
    // there.
    bool lineEnd()
    {
        if (at >= end || text[at] != '\n')
            return false;
        ++at;
        return true;
    }

 private:
    // Lowercase only, the same set putHex writes; uppercase digits end the field.
    static bool isHex(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); }
    static int hexValue(char ch) { return ch <= '9' ? ch - '0' : ch - 'a' + 10; }
    bool space()
    {
        if (at >= end || text[at] != ' ')
            return false;
        ++at;
        return true;
    }
    // Takes at most 20 digits; with a longer run the remaining digits stay, and the next space()
    // check fails on them.
    bool digits(uint64_t& value)
    {
        const size_t first = at;
        value = 0;
        while (at < end && text[at] >= '0' && text[at] <= '9' && at - first < 20)
            value = value * 10 + static_cast<uint64_t>(text[at++] - '0');
        return at > first;
    }

    // A reference to the caller's text, not a copy.
    const std::string& text;
    size_t at;
    size_t end;
};

// --- Writing ------------------------------------------------------------------

bool writeAll(int fd, const std::string& bytes)
{
    // Loops because write may take only part of the bytes; zero or a negative result other than
    // EINTR is a failure, with errno left for the caller.
    size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

[[noreturn]] void stopRun(const std::string& what)
{
    // journalPath rebuilds the path from the script name kept in the recorder, so the message
    // names the journal being written.
    const std::string message = "Error: Could not write the run journal ``" +
                                journalPath(recorder.scriptName) + "'' (" + what +
                                "). The run stopped before its next change.";
    // Cleared first so that, from the handler on, isRecording reports false and flush does
    // nothing.
    recorder.active = false;
    if (stopHandler != nullptr)
        stopHandler(message.c_str());
    // Reached only when no handler is set or the handler returns; the message then goes to stderr.
    std::fputs((message + "\n").c_str(), stderr);
    filelayer::removeStandInsNow();
    // _Exit skips atexit handlers and static destructors, so nothing else runs and no further
    // change is made after the failed record.
    std::_Exit(255);
}

// Appends one change record, after a block-done record kept back.
void record(const std::string& line)
{
    // Swapping empties pendingDone before the write, so a kept-back block-done record is written
    // once, in the same write as the change that follows it.
    std::string bytes;
    bytes.swap(recorder.pendingDone);
    bytes += line;
    bytes += '\n';
    if (!writeAll(recorder.fd.get(), bytes))
        stopRun(std::strerror(errno));
}

std::string nextKeptPath()
{
    // Numbers start at 0 per journal: the first kept file of Update47.zrn is
    // ".zarnupdate/Update47.kept/0", the next ".../1".
    return recorder.keptDir + "/" + std::to_string(recorder.nextKept++);
}

// A copy of the regular file at path as the new file dest, with its mode
// and, where allowed, its owner and times.
bool copyFile(const char* path, const char* dest)
{
    struct stat info;
    // filelayer::openForReading fills info, which supplies the size to copy, the owner, the mode
    // and the times.
    const filelayer::FileDescriptor from = filelayer::openForReading(path, info);
    if (!from)
        return false;
    // O_EXCL never overwrites an existing dest, and the 0600 mode holds only until fchmod sets the
    // source's mode after the data is in.
    filelayer::FileDescriptor to(::open(dest, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!to)
        return false;
    // Taken before copying, from the source's stat, so dest gets the source's access and
    // modification times.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    // A failed change of owner is ignored; it comes before fchmod because a change of owner can
    // clear set-user-ID and set-group-ID bits.
    if (fchown(to.get(), info.st_uid, info.st_gid) != 0) {}
    char buffer[COPY_CHUNK];
    // The steps run in order and stop at the first failure; futimens comes after the data, since
    // writing the data sets the modification time again.
    const bool copied = filelayer::copyData(from.get(), to.get(), 0,
                                            static_cast<uint64_t>(info.st_size), buffer,
                                            sizeof buffer) &&
                        fchmod(to.get(), info.st_mode & 07777) == 0 &&
                        futimens(to.get(), times) == 0 && to.close();
    // A partial or failed copy is removed, so dest either does not exist or is complete.
    if (!copied)
        unlink(dest);
    return copied;
}

// Keeps the file at target under kept by a hard link, else by a copy.
bool keepByLink(const char* target, const std::string& kept)
{
    // A hard link shares the inode, so after the new file is renamed over target the kept name
    // still holds the old one, with the fingerprint the S record gives as before.
    if (link(target, kept.c_str()) == 0)
        return true;
    if (errno == EEXIST)  // left by a block that was cut short
    {
        unlink(kept.c_str());
        if (link(target, kept.c_str()) == 0)
            return true;
    }
    // The copy is made when link fails, for example across file systems; a copy has its own inode.
    return copyFile(target, kept.c_str());
}

bool readWhole(const std::string& path, std::string& contents)
{
    struct stat info;
    const filelayer::FileDescriptor file = filelayer::openForReading(path.c_str(), info);
    if (!file)
        return false;
    // Sized from st_size at open: a file that grew afterwards is read only up to that size, and a
    // short read shrinks the string to what was read.
    contents.assign(static_cast<size_t>(info.st_size), '\0');
    const long long got = filelayer::readAt(file.get(), &contents[0], contents.size(), 0);
    if (got < 0)
        return false;
    contents.resize(static_cast<size_t>(got));
    return true;
}

// --- Parsing ------------------------------------------------------------------

bool parseStart(Fields& fields, StartRecord& start)
{
    uint64_t release = 0;
    uint64_t lines = 0;
    // The casts into release and lines are made in the final comma term, so they happen only when
    // every field, the line end included, has parsed.
    return fields.text_(start.scriptName) && fields.number(start.scriptSize) &&
           fields.number(start.scriptHash) && fields.number(release) && fields.number(lines) &&
           fields.signedNumber(start.time) && fields.lineEnd() &&
           ((start.release = static_cast<unsigned>(release)), (start.lines = static_cast<int>(lines)), true);
}

bool parseChange(char kind, Fields& fields, Change& change)
{
    // The kind is set before parsing, so it stays on the change even when the fields fail.
    change.kind = kind;
    uint64_t number = 0;
    switch (kind)
    {
        case 'W':
            // Old and new runs must be the same length; undoWrite compares and writes that many
            // bytes at offset.
            return fields.text_(change.path) && fields.number(change.offset) &&
                   fields.fingerprint(change.before) && fields.hex(change.oldBytes) &&
                   fields.hex(change.newBytes) && change.oldBytes.size() == change.newBytes.size();
        case 'S':
            return fields.text_(change.path) && fields.text_(change.other) &&
                   fields.fingerprint(change.before) && fields.fingerprint(change.after);
        case 'N':
            return fields.text_(change.path) && fields.fingerprint(change.after);
        case 'V':
            return fields.text_(change.path) && fields.text_(change.other) &&
                   fields.fingerprint(change.before);
        case 'R':
            return fields.text_(change.path) && fields.text_(change.other) &&
                   fields.fingerprint(change.before);
        case 'D':
            // The mode is written as the mode bits & 07777 by beforeRemoveDirectory.
            if (!fields.text_(change.path) || !fields.number(number))
                return false;
            change.mode = static_cast<unsigned>(number);
            return true;
        case 'M':
        case 'C':
            return fields.text_(change.path);
        default:
            return false;
    }
}

bool parseDone(Fields& fields, BlockDone& done)
{
    uint64_t line = 0;
    uint64_t atEnd = 0;
    uint64_t mode = 0;
    uint64_t errors = 0;
    if (!fields.number(line) || !fields.number(atEnd) || !fields.number(mode) ||
        !fields.number(errors) || !fields.number(done.logLength))
        return false;
    // Fields are read as unsigned 64-bit numbers and narrowed here; blockDone writes mode and
    // errors through the same unsigned casts.
    done.nextLine = static_cast<unsigned>(line);
    done.atEnd = atEnd != 0;
    done.mode = static_cast<int>(mode);
    done.errors = static_cast<int>(errors);
    return true;
}

// Reads records up to the first one that is incomplete or not understood:
// a record cut by a kill was never followed by its change. Texts carry their
// length, so a name may hold any byte, a line end included.
void parse(const std::string& text, Journal& journal)
{
    // The tag without its terminating zero: three bytes compared at the start of the text.
    const size_t tagLength = sizeof FORMAT_TAG - 1;
    if (text.compare(0, tagLength, FORMAT_TAG) != 0)
        return;
    Fields fields(text, tagLength, text.size());
    // A text without a complete start record leaves journal with readable false and no changes.
    if (!parseStart(fields, journal.start))
        return;
    // From here the journal counts as readable even if no change record follows.
    journal.readable = true;
    // With no block-done record yet, the length to keep is the start record alone.
    journal.doneLength = fields.position();
    char type = 0;
    while (fields.kind(type))
    {
        // A failure mark applies to the change parsed just before it; one with no change before it
        // ends the parsing.
        if (type == 'F')
        {
            if (!fields.lineEnd() || journal.changes.empty())
                return;
            journal.changes.back().failed = true;
        }
        else if (type == 'B')
        {
            BlockDone done;
            if (!parseDone(fields, done) || !fields.lineEnd())
                return;
            journal.lastDone = done;
            journal.haveDone = true;
            // Everything parsed so far belongs to finished blocks: with W, S, then B, changesDone
            // is 2 and doneLength is the offset just after the B line.
            journal.changesDone = journal.changes.size();
            // Records after this point (changes of an unfinished block, failure marks) stay in
            // changes but beyond changesDone and doneLength.
            journal.doneLength = fields.position();
        }
        else if (type == 'E')
        {
            uint64_t errors = 0;
            int64_t time = 0;
            if (!fields.number(errors) || !fields.signedNumber(time) || !fields.lineEnd())
                return;
            // An E record does not end parsing; any complete records after it are still read.
            journal.finished = true;
            journal.finishedErrors = static_cast<int>(errors);
            journal.finishedTime = time;
        }
        else
        {
            Change change;
            // A partial last change, as a kill during its write leaves, ends parsing and is
            // dropped; the changes before it stay.
            if (!parseChange(type, fields, change) || !fields.lineEnd())
                return;
            journal.changes.push_back(change);
        }
    }
}

// --- Taking back --------------------------------------------------------------

bool fingerprintAt(const std::string& path, Fingerprint& fp)
{
    // stat follows symbolic links, so the fingerprint is that of the file a link points to.
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return false;
    fp = fingerprintOf(info);
    return true;
}

bool existsAt(const std::string& path)
{
    struct stat info;
    // lstat does not follow links: a dangling link still counts as present.
    return lstat(path.c_str(), &info) == 0;
}

// Gives the kept file back its place: a rename, or a copy where the kept
// folder lies on another file system. replace allows overwriting path.
bool restoreKept(const std::string& kept, const std::string& path, bool replace)
{
    // Without replace, an existing path makes the rename fail with EEXIST, which is not EXDEV, so
    // nothing is overwritten.
    const int flags = replace ? 0 : RENAME_NOREPLACE;
    if (renameat2(AT_FDCWD, kept.c_str(), AT_FDCWD, path.c_str(), flags) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    // The copy takes a name beside path, on path's file system, so the last step is a rename, not
    // a copy into path itself.
    const std::string temp = path + ".zarnundo";
    if (!copyFile(kept.c_str(), temp.c_str()))
        return false;
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), flags) != 0)
    {
        unlink(temp.c_str());
        return false;
    }
    // Removed only once path holds the copy; if the unlink fails the result is still true.
    unlink(kept.c_str());
    return true;
}

StepResult undoWrite(const Change& change)
{
    // O_NONBLOCK keeps open from waiting on a FIFO or device before the S_ISREG check sees it.
    filelayer::FileDescriptor file(::open(change.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    // Writes in place never change the length, so a size other than the recorded one means the
    // file is no longer as the run left it.
    if (!file || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) != change.before.size)
        return StepResult::LEFT;
    std::string found(change.newBytes.size(), '\0');
    if (filelayer::readAt(file.get(), &found[0], found.size(), static_cast<off_t>(change.offset)) !=
        static_cast<long long>(found.size()))
        return StepResult::LEFT;
    // The old bytes already there: the write never happened, or was already taken back.
    if (found == change.oldBytes)
        return StepResult::AS_BEFORE;
    // Neither old nor new bytes: something else changed this range after the run.
    if (found != change.newBytes)
        return StepResult::LEFT;
    // Only the recorded range is rewritten; the rest of the file is untouched.
    const ssize_t written = pwrite(file.get(), change.oldBytes.data(), change.oldBytes.size(),
                                   static_cast<off_t>(change.offset));
    if (written != static_cast<ssize_t>(change.oldBytes.size()))
        return StepResult::LEFT;
    // The file looks again as an earlier change of the run left it.
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(change.before.seconds),
                                       static_cast<long>(change.before.nanoseconds)}};
    // The access time is left as is; a failure of futimens does not change the result.
    futimens(file.get(), times);
    return StepResult::REVERTED;
}

// A kill inside a whole save whose temporary name could not go into the
// journal's folder (another file system) can leave the complete new file
// under that name beside the target: the file of this save, known by its
// inode.
void removeLeftTemporary(const Change& change)
{
    // Paths without a slash are looked up in the working directory.
    const size_t slash = change.path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : change.path.substr(0, slash);
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = readdir(dir))
    {
        // A temporary is recognised by its name and by the inode beforeCommitNew or
        // beforeCommitReplace recorded as after.
        if (!filelayer::isTemporaryName(entry->d_name) ||
            static_cast<uint64_t>(entry->d_ino) != change.after.inode)
            continue;
        const std::string path = directory + "/" + entry->d_name;
        struct stat info;
        // d_ino is checked again with lstat before unlinking, so only the file with the recorded
        // inode goes.
        if (lstat(path.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_ino) == change.after.inode)
            unlink(path.c_str());
    }
    closedir(dir);
}

StepResult undoSave(const Change& change)
{
    // Runs first, whatever the target's state; it removes only a temporary with the new file's
    // inode.
    removeLeftTemporary(change);
    Fingerprint now;
    const bool present = fingerprintAt(change.path, now);
    // Target still the old file: the save never replaced it, so the kept copy is extra and goes.
    if (present && now == change.before)
    {
        unlink(change.other.c_str());  // the new file never replaced it
        return StepResult::AS_BEFORE;
    }
    // Anything but the new file at path, or a missing kept file, means the target changed after
    // the run.
    if (!present || !(now == change.after) || !existsAt(change.other))
        return StepResult::LEFT;
    // replace is true: the new file at path is overwritten by the kept old one.
    return restoreKept(change.other, change.path, true) ? StepResult::REVERTED : StepResult::LEFT;
}

StepResult undoNew(const Change& change)
{
    Fingerprint now;
    // stat fails but lstat finds something, such as a dangling link: not the new file, so it is
    // left alone.
    if (!fingerprintAt(change.path, now))
        return existsAt(change.path) ? StepResult::LEFT : StepResult::AS_BEFORE;
    // The recorded fingerprint is that of the staged file; after a rename into place the inode,
    // size and modification time stay the same.
    if (!(now == change.after))
        return StepResult::LEFT;
    return unlink(change.path.c_str()) == 0 ? StepResult::REVERTED : StepResult::LEFT;
}

StepResult undoMove(const Change& change)
{
    Fingerprint atDest;
    const bool destPresent = fingerprintAt(change.other, atDest);
    const bool sourcePresent = existsAt(change.path);
    // Source still there and nothing at dest: the move never happened.
    if (sourcePresent && !destPresent && !existsAt(change.other))
        return StepResult::AS_BEFORE;
    // Reverted only when source is gone and dest holds the moved file, recognised by the
    // fingerprint taken before the move.
    if (sourcePresent || !destPresent || !(atDest == change.before))
        return StepResult::LEFT;
    // RENAME_NOREPLACE fails rather than overwrite anything that appeared at the source meanwhile.
    return renameat2(AT_FDCWD, change.other.c_str(), AT_FDCWD, change.path.c_str(),
                     RENAME_NOREPLACE) == 0
               ? StepResult::REVERTED
               : StepResult::LEFT;
}

StepResult undoRemove(const Change& change)
{
    const bool pathPresent = existsAt(change.path);
    const bool keptPresent = existsAt(change.other);
    // The record is written before the file is kept, so a kill between the two leaves the file in
    // place and no kept file.
    if (pathPresent && !keptPresent)
        return StepResult::AS_BEFORE;
    struct stat info;
    if (pathPresent && lstat(change.path.c_str(), &info) == 0 && fingerprintOf(info) == change.before)
    {
        // Still the file itself: the copy kept from another file system,
        // maybe cut short, was never followed by the removal.
        unlink(change.other.c_str());
        return StepResult::AS_BEFORE;
    }
    // Something else now at path, or nothing to restore from: left alone.
    if (pathPresent || !keptPresent)
        return StepResult::LEFT;
    // No replace: the kept file returns only to an empty path.
    return restoreKept(change.other, change.path, false) ? StepResult::REVERTED : StepResult::LEFT;
}

bool isDirectoryAt(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

StepResult undoRemoveDirectory(const Change& change)
{
    // Any directory at path counts as restored, whatever its mode.
    if (isDirectoryAt(change.path))
        return StepResult::AS_BEFORE;
    // mkdir is passed the recorded mode, but the process umask can clear bits of it.
    if (existsAt(change.path) || mkdir(change.path.c_str(), change.mode & 07777) != 0)
        return StepResult::LEFT;
    chmod(change.path.c_str(), change.mode & 07777);  // the mask took bits away
    return StepResult::REVERTED;
}

StepResult undoMakeDirectory(const Change& change)
{
    // Removed only when empty; a directory still holding files is LEFT, since rmdir fails.
    if (!existsAt(change.path))
        return StepResult::AS_BEFORE;
    return rmdir(change.path.c_str()) == 0 ? StepResult::REVERTED : StepResult::LEFT;
}

StepResult undoCreateLog(const Change& change)
{
    // Whatever is at the log path is unlinked; its content is not compared.
    if (!existsAt(change.path))
        return StepResult::AS_BEFORE;
    return unlink(change.path.c_str()) == 0 ? StepResult::REVERTED : StepResult::LEFT;
}

StepResult undoOne(const Change& change)
{
    // One undo step per record kind written by the before... functions; an unknown kind is LEFT.
    switch (change.kind)
    {
        case 'W': return undoWrite(change);
        case 'S': return undoSave(change);
        case 'N': return undoNew(change);
        case 'V': return undoMove(change);
        case 'R': return undoRemove(change);
        case 'D': return undoRemoveDirectory(change);
        case 'M': return undoMakeDirectory(change);
        case 'C': return undoCreateLog(change);
        default: return StepResult::LEFT;
    }
}
}  // namespace

// --- Shared -------------------------------------------------------------------

uint64_t hashBytes(const void* data, size_t length, uint64_t hash)
{
    // FNV-1a, one byte at a time: xor the byte into the hash, then multiply; the seed is the
    // default argument declared with it.
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < length; ++i)
    {
        hash ^= bytes[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

bool hashFile(const char* path, uint64_t& size, uint64_t& hash)
{
    // The whole file is read into memory before hashing; a file that cannot be opened or read
    // gives false.
    std::string contents;
    if (!readWhole(path, contents))
        return false;
    size = contents.size();
    hash = hashBytes(contents.data(), contents.size());
    return true;
}

Fingerprint fingerprintOf(const struct stat& info)
{
    Fingerprint fp;
    // The fingerprint uses the modification time, not the status change time.
    fp.inode = static_cast<uint64_t>(info.st_ino);
    fp.size = static_cast<uint64_t>(info.st_size);
    fp.seconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    fp.nanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
    return fp;
}

std::string journalPath(const std::string& scriptName)
{
    return std::string(JOURNAL_DIR) + "/" + baseNameOf(scriptName) + ".journal";
}

std::string formatTime(int64_t time)
{
    // Shown in UTC; a time gmtime_r cannot convert, or text that does not fit in 64 bytes, gives
    // "an unknown time".
    const time_t when = static_cast<time_t>(time);
    struct tm parts;
    char text[64];
    if (gmtime_r(&when, &parts) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts) == 0)
        return "an unknown time";
    return text;
}

// --- Recording ------------------------------------------------------------------

void setStopHandler(void (*handler)(const char* message))
{
    // Replaces any earlier handler; nullptr leaves stopRun with only its own message.
    stopHandler = handler;
}

namespace
{
bool openJournal(const std::string& scriptName, int flags, std::string& error)
{
    // Resets every field, dropping any block-done record kept back by the previous journal and
    // setting nextKept to 0.
    recorder = Recorder();
    recorder.scriptName = scriptName;
    recorder.keptDir = keptDirOf(scriptName);
    // An existing folder is fine; the kept folder gets 0700 and the journal folder 0755.
    if ((mkdir(JOURNAL_DIR, 0755) != 0 && errno != EEXIST) ||
        (mkdir(recorder.keptDir.c_str(), 0700) != 0 && errno != EEXIST))
    {
        error = std::strerror(errno);
        return false;
    }
    // flags come from the caller: begin adds O_CREAT | O_TRUNC | O_APPEND, reopen only O_APPEND,
    // so reopen fails when no journal exists.
    recorder.fd = filelayer::FileDescriptor(
        ::open(journalPath(scriptName).c_str(), flags | O_WRONLY | O_CLOEXEC, 0644));
    if (!recorder.fd)
    {
        error = std::strerror(errno);
        return false;
    }
    struct stat folder = {};
    // The folder's device is remembered for stagingDirectoryOn; if stat fails, folderDevice stays
    // 0 and folderKnown false.
    recorder.folderKnown = stat(JOURNAL_DIR, &folder) == 0;
    recorder.folderDevice = folder.st_dev;
    return true;
}
}  // namespace

bool begin(const StartRecord& start, std::string& error)
{
    // O_TRUNC empties any older journal of this script; its kept folder is reused as it is.
    if (!openJournal(start.scriptName, O_CREAT | O_TRUNC | O_APPEND, error))
        return false;
    std::string line = FORMAT_TAG;
    putText(line, start.scriptName);
    putNumber(line, start.scriptSize);
    putNumber(line, start.scriptHash);
    putNumber(line, start.release);
    // A negative line count is written as 0, since putNumber takes only unsigned values.
    putNumber(line, static_cast<uint64_t>(start.lines < 0 ? 0 : start.lines));
    putSigned(line, start.time);
    line += '\n';
    if (!writeAll(recorder.fd.get(), line))
    {
        error = std::strerror(errno);
        return false;
    }
    // Set only after the start record is written, so a failed begin leaves recording off.
    recorder.active = true;
    return true;
}

bool reopen(const std::string& scriptName, uint64_t keepLength, std::string& error)
{
    // Loaded before openJournal, which clears the recorder; the records are needed to count kept
    // names already in use.
    const Journal old = load(scriptName);
    if (!openJournal(scriptName, O_APPEND, error))
        return false;
    // Cuts off the records after keepLength; with O_APPEND the next write lands at the new end.
    if (ftruncate(recorder.fd.get(), static_cast<off_t>(keepLength)) != 0)
    {
        error = std::strerror(errno);
        return false;
    }
    // Kept files are numbered on: those of finished blocks stay in use.
    for (size_t i = 0; i < old.changesDone; ++i)
        if (old.changes[i].kind == 'S' || old.changes[i].kind == 'R')
            ++recorder.nextKept;
    // Changes of the cut-off block may have left kept files with numbers now reused; keepByLink
    // and keepByRename unlink such a leftover when the name is taken.
    recorder.active = true;
    return true;
}

bool isRecording()
{
    // True from a successful begin or reopen until end, finish or a failed record.
    return recorder.active;
}

void end()
{
    // A block-done record still kept back is dropped unwritten.
    recorder = Recorder();
}

std::string beforeRemove(const char* path, const struct stat& info)
{
    // Takes a kept name even if the removal later fails; reopen counts R records the same way.
    const std::string kept = nextKeptPath();
    std::string line = "R";
    putText(line, path);
    putText(line, kept);
    putFingerprint(line, fingerprintOf(info));
    record(line);
    return kept;
}

void beforeRemoveDirectory(const char* path, const struct stat& info)
{
    std::string line = "D";
    putText(line, path);
    // Only the permission bits are recorded; undoRemoveDirectory recreates the directory empty,
    // with those bits.
    putNumber(line, info.st_mode & 07777);
    record(line);
}

void beforeMakeDirectory(const char* path)
{
    std::string line = "M";
    putText(line, path);
    record(line);
}

void beforeMove(const char* source, const char* dest, const struct stat& sourceInfo)
{
    std::string line = "V";
    putText(line, source);
    putText(line, dest);
    putFingerprint(line, fingerprintOf(sourceInfo));
    record(line);
}

void beforeCommitNew(const char* target, int stagedFd)
{
    // The staged file's fingerprint is the one the target will have after the rename; undoNew
    // recognises the new file by it.
    struct stat info;
    if (fstat(stagedFd, &info) != 0)
        stopRun(std::strerror(errno));
    std::string line = "N";
    putText(line, target);
    putFingerprint(line, fingerprintOf(info));
    record(line);
}

void beforeCommitReplace(const char* target, int stagedFd)
{
    struct stat newInfo;
    struct stat oldInfo;
    // stat follows a link at target, so the old fingerprint is that of the file it points to.
    if (fstat(stagedFd, &newInfo) != 0 || stat(target, &oldInfo) != 0)
        stopRun(std::strerror(errno));
    const std::string kept = nextKeptPath();
    // The file is kept before its record is written, so every S record names a kept file that was
    // made.
    if (!keepByLink(target, kept))
        stopRun("cannot keep ``" + std::string(target) + "'': " + std::strerror(errno));
    std::string line = "S";
    putText(line, target);
    putText(line, kept);
    // Old then new, the order parseChange reads back into before and after.
    putFingerprint(line, fingerprintOf(oldInfo));
    putFingerprint(line, fingerprintOf(newInfo));
    record(line);
}

void beforeWriteInPlace(const char* path, const struct stat& info, size_t offset,
                        const unsigned char* oldBytes, const unsigned char* newBytes, size_t length)
{
    std::string line = "W";
    putText(line, path);
    putNumber(line, offset);
    // info describes the file before the write; its size is what undoWrite checks.
    putFingerprint(line, fingerprintOf(info));
    putHex(line, oldBytes, length);
    putHex(line, newBytes, length);
    record(line);
}

void beforeCreateLog(const char* path)
{
    std::string line = "C";
    putText(line, path);
    record(line);
}

void failed()
{
    // Any block-done record kept back is written ahead of the failure mark, in the same write.
    record("F");
}

void blockDone(const BlockDone& done)
{
    std::string line = "B";
    putNumber(line, done.nextLine);
    putNumber(line, done.atEnd ? 1 : 0);
    putNumber(line, static_cast<uint64_t>(done.mode));
    putNumber(line, static_cast<uint64_t>(done.errors));
    putNumber(line, done.logLength);
    line += '\n';
    // Replaces any block-done record still kept back: only the latest position is written.
    recorder.pendingDone.swap(line);
}

bool flush()
{
    // Nothing to do when not recording or no block-done record waits; both count as success.
    if (!recorder.active || recorder.pendingDone.empty())
        return true;
    std::string bytes;
    bytes.swap(recorder.pendingDone);
    return writeAll(recorder.fd.get(), bytes);
}

bool finish(int errors)
{
    // A failed flush returns false without writing the finished record, and recording stays on.
    if (!flush())
        return false;
    std::string line = "E";
    // A negative error count is written as 0.
    putNumber(line, static_cast<uint64_t>(errors < 0 ? 0 : errors));
    putSigned(line, static_cast<int64_t>(std::time(nullptr)));
    line += '\n';
    const bool written = writeAll(recorder.fd.get(), line);
    // Recording ends whether or not the finished record was written.
    end();
    return written;
}

std::string stagingDirectoryOn(dev_t device)
{
    // A rename cannot cross file systems, so the folder serves as staging place only when it lies
    // on the target's device.
    if (!recorder.active || !recorder.folderKnown || recorder.folderDevice != device)
        return std::string();
    return std::string(JOURNAL_DIR) + "/";
}

void removeStagedFiles()
{
    // Only names filelayer::isTemporaryName accepts are removed; journals and kept folders stay.
    DIR* dir = opendir(JOURNAL_DIR);
    if (dir == nullptr)
        return;
    while (const dirent* entry = readdir(dir))
        if (filelayer::isTemporaryName(entry->d_name))
            unlink((std::string(JOURNAL_DIR) + "/" + entry->d_name).c_str());
    closedir(dir);
}

int keepByRename(const char* path, const char* kept)
{
    // RENAME_NOREPLACE refuses to overwrite an existing kept name; EEXIST is handled just below.
    if (renameat2(AT_FDCWD, path, AT_FDCWD, kept, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno == EEXIST)  // left by a block that was cut short
    {
        unlink(kept);
        if (renameat2(AT_FDCWD, path, AT_FDCWD, kept, RENAME_NOREPLACE) == 0)
            return 0;
    }
    // Any failure other than a cross-device rename is returned with errno from the rename.
    if (errno != EXDEV)
        return -1;
    // A copy that cannot be made stops the run, since the removal it was kept for would lose the
    // file.
    if (!copyFile(path, kept))
    {
        errno = EXDEV;
        stopRun("cannot keep ``" + std::string(path) + "''");
    }
    // The copy is finished before path goes, so a kill in between leaves both; undoRemove treats
    // that as not removed.
    if (unlink(path) == 0)
        return 0;
    // The copy is removed, but errno is set back to the unlink's error for the caller.
    const int unlinkError = errno;
    unlink(kept);
    errno = unlinkError;
    return -1;
}

// --- Reading back ---------------------------------------------------------------

Journal load(const std::string& scriptName)
{
    // Every field starts false or empty, and parse fills only what it reads.
    Journal journal;
    std::string text;
    struct stat info;
    // An empty journal was cut before its start record: no run began.
    journal.present = lstat(journalPath(scriptName).c_str(), &info) == 0 && info.st_size > 0;
    // A journal that exists but cannot be read stays present and not readable.
    if (journal.present && readWhole(journalPath(scriptName), text))
        parse(text, journal);
    return journal;
}

namespace
{
// When a run began; two runs begun within the same second are told apart by
// their journals' last writes (runs never overlap: a later one can only begin
// once the earlier one is finished).
struct RunOrder
{
    // The start record's time, in whole seconds.
    int64_t started = 0;
    // Modification time of the journal file, zero when it could not be read.
    struct timespec lastWrite = {0, 0};

    // Start time first, then last write; on a full tie it answers true, so in newestJournal the
    // journal read later wins.
    bool isAfter(const RunOrder& other) const
    {
        if (started != other.started)
            return started > other.started;
        if (lastWrite.tv_sec != other.lastWrite.tv_sec)
            return lastWrite.tv_sec > other.lastWrite.tv_sec;
        // Equal nanoseconds count as after.
        return lastWrite.tv_nsec >= other.lastWrite.tv_nsec;
    }
};

RunOrder runOrderOf(const Journal& journal)
{
    RunOrder order;
    order.started = journal.start.time;
    struct stat info;
    // The journal's path is rebuilt from the script name in its start record.
    if (stat(journalPath(journal.start.scriptName).c_str(), &info) == 0)
        order.lastWrite = info.st_mtim;
    return order;
}
}  // namespace

std::string newestJournal()
{
    // No folder, no journals: the result is empty.
    DIR* dir = opendir(JOURNAL_DIR);
    if (dir == nullptr)
        return std::string();
    std::string newest;
    RunOrder newestOrder;
    const std::string suffix = ".journal";
    while (const dirent* entry = readdir(dir))
    {
        const std::string name = entry->d_name;
        // Only names ending in ".journal" with something before the suffix count.
        if (name.size() <= suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        // The base name is given ".zrn" so load's baseNameOf strips it again and finds this same
        // journal file.
        const Journal journal = load(name.substr(0, name.size() - suffix.size()) + ".zrn");
        if (!journal.readable)
            continue;
        const RunOrder order = runOrderOf(journal);
        // The first readable journal is taken as it comes; any later one replaces it only when
        // isAfter says so.
        if (newest.empty() || order.isAfter(newestOrder))
        {
            // The name is taken from the start record, not from the file name.
            newest = journal.start.scriptName;
            newestOrder = order;
        }
    }
    closedir(dir);
    return newest;
}

void removeJournal(const std::string& scriptName)
{
    const std::string keptDir = keptDirOf(scriptName);
    // Every entry of the kept folder except "." and ".." is unlinked; an entry that is itself a
    // directory stays, and the rmdir of the folder then fails.
    if (DIR* dir = opendir(keptDir.c_str()))
    {
        while (const dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                unlink((keptDir + "/" + entry->d_name).c_str());
        closedir(dir);
    }
    // The rmdir calls succeed only on empty folders, so the shared folder stays while other
    // journals or staged files remain.
    rmdir(keptDir.c_str());
    unlink(journalPath(scriptName).c_str());
    rmdir(JOURNAL_DIR);
}

void removeEmptyJournals()
{
    // Each directory entry is looked at with lstat, so links are not followed.
    DIR* dir = opendir(JOURNAL_DIR);
    if (dir == nullptr)
        return;
    while (const dirent* entry = readdir(dir))
    {
        const std::string path = std::string(JOURNAL_DIR) + "/" + entry->d_name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0)
            continue;
        // A subfolder is tried with rmdir, which removes it only when empty.
        if (S_ISDIR(info.st_mode) && std::strcmp(entry->d_name, ".") != 0 &&
            std::strcmp(entry->d_name, "..") != 0)
            rmdir(path.c_str());  // only an empty one goes
        else if (S_ISREG(info.st_mode) && info.st_size == 0)
            unlink(path.c_str());
    }
    closedir(dir);
    // Succeeds only if the folder is now empty.
    rmdir(JOURNAL_DIR);
}

UndoSummary takeBack(const std::vector<Change>& changes, size_t from)
{
    // Every counter starts at zero; each change taken up adds to exactly one of reverted, asBefore
    // or left.
    UndoSummary summary;
    // Newest first: with five changes and from 2, indices 4, 3 and 2 are taken back, in that
    // order.
    for (size_t i = changes.size(); i > from; --i)
    {
        const Change& change = changes[i - 1];
        // A change marked failed was never made, so it is skipped and counted nowhere.
        if (change.failed)
            continue;
        // Each step looks at what it finds before acting; a change later changes depended on has
        // already been taken back, since those come first.
        switch (undoOne(change))
        {
            case StepResult::REVERTED: ++summary.reverted; break;
            case StepResult::AS_BEFORE: ++summary.asBefore; break;
            case StepResult::LEFT: summary.left.push_back(change.path); break;
        }
    }
    return summary;
}
}  // namespace journal
