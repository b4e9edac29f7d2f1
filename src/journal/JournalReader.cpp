// Reading a run journal back: the whole file, classified before any use.
#include "Journal.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace journal
{
namespace
{
// Far above any journal a run writes (about 200 bytes a change).
const uint64_t MAX_JOURNAL_SIZE = 1ULL << 30;

// The model is "ZJ", FORMAT_VERSION in decimal and a space; any byte past it must be a lowercase
// hex digit. Each given byte is checked against it, so an empty string fits, and a zero-length
// file counts as cut before its header.
bool isHeaderPrefix(const std::string& bytes)
{
    const std::string model = "ZJ" + std::to_string(FORMAT_VERSION) + " ";
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        const char ch = bytes[i];
        const bool fits = i < model.size() ? ch == model[i]
                                           : ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'));
        if (!fits)
            return false;
    }
    return true;
}

// Record 0 with offset 0 marks a problem with the file as a whole; refusalText leaves out the
// record position in that case.
void markDamaged(Journal& journal, size_t record, uint64_t offset, const std::string& problem)
{
    journal.state = State::DAMAGED;
    journal.badRecord = record;
    journal.badOffset = offset;
    journal.problem = problem;
}

// A run's errors are log entries of its script's lines: never more than a
// few per line.
bool errorCountFits(int errors, int lines)
{
    // Widened to 64 bits so that 4 * (lines + 1) cannot overflow int. Example: a script of 10
    // lines allows at most 44 errors.
    return static_cast<int64_t>(errors) <= 4 * (static_cast<int64_t>(lines) + 1);
}

// Each error is one log entry: a message naming at most a few paths, and the
// script line. The log holds nothing else, so no errors means no log bytes.
const uint64_t MAX_LOG_ENTRY = 16384;

bool logLengthFits(const BlockDone& done)
{
    // Each error allows one entry of up to MAX_LOG_ENTRY bytes. Example: 3 errors allow up to
    // 49152 log bytes, and 0 errors allow only a length of 0.
    return done.logLength <= static_cast<uint64_t>(done.errors) * MAX_LOG_ENTRY;
}

// The rules between records: what may follow what, and values that must fit
// the run the start record describes. An empty text when the record fits.
std::string checkOrder(const Journal& journal, const Record& record, bool afterChange,
                       const Limits& limits)
{
    // The run counts as started once takeRecord has copied a start record, which is known by its
    // non-empty script name. Before that, only a start record naming this journal's script is
    // accepted.
    const bool started = !journal.start.scriptName.empty();
    if (!started)
    {
        if (record.kind != START)
            return "the first record is not a start record";
        if (record.start.scriptName != journal.scriptName)
            return "the start record names another script than the journal's file name";
        return std::string();
    }
    if (record.kind == START)
        return "a second start record";
    if (journal.finished)
        return "a record after the end of the run";
    if (record.kind == FAILED && !afterChange)
        return "a failure mark that follows no change";
    // Kept names are numbered in order. A record that keeps an old entry must name the count of
    // such records taken so far, so the third one must name "2".
    if (keepsOldEntry(record.kind) && record.other != std::to_string(journal.keptNames))
        return "a kept name out of sequence";
    if (record.kind == BLOCK_DONE)
    {
        const BlockDone& done = record.done;
        const unsigned lines = static_cast<unsigned>(journal.start.lines);
        // A block position may not pass the script's end or go back from the last block-done
        // record. Its error count may not fall either.
        if (done.nextLine > lines || (journal.haveDone && done.nextLine < journal.lastDone.nextLine))
            return "a block position outside the script";
        if (done.mode < 0 || done.mode >= limits.modes)
            return "a mode that does not exist";
        if (!errorCountFits(done.errors, journal.start.lines) ||
            (journal.haveDone && done.errors < journal.lastDone.errors))
            return "an error count the script cannot give";
        if (!logLengthFits(done))
            return "an error log length the run cannot have";
    }
    if (record.kind == FINISHED && !errorCountFits(record.finishedErrors, journal.start.lines))
        return "an error count the script cannot give";
    return std::string();
}

// Earlier builds recorded the end of a script that ends in blank or comment
// lines as next line 0: that is its last line.
void readEndOfScript(const Journal& journal, Record& record)
{
    // This runs before checkOrder, so the position check sees the rewritten line. It applies only
    // once a start record has given the line count.
    if (record.kind == BLOCK_DONE && record.done.atEnd && record.done.nextLine == 0 &&
        !journal.start.scriptName.empty())
        record.done.nextLine = static_cast<unsigned>(journal.start.lines);
}

void takeRecord(Journal& journal, Record& record, std::string& bytes, size_t number,
                size_t offset, size_t end)
{
    // doneLength ends at the last start or block-done record, and changesDone counts the changes
    // before that block. A FAILED record may set failed.back() because checkOrder accepts one only
    // right after a change.
    switch (record.kind)
    {
        case START:
            journal.start = record.start;
            journal.doneLength = end;
            break;
        case FAILED:
            journal.failed.back() = true;
            break;
        case BLOCK_DONE:
            journal.lastDone = record.done;
            journal.haveDone = true;
            journal.changesDone = journal.changes.size();
            journal.doneLength = end;
            journal.doneRecord = number;
            journal.doneOffset = offset;
            break;
        case FINISHED:
            journal.finished = true;
            journal.finishedErrors = record.finishedErrors;
            journal.finishedTime = record.finishedTime;
            break;
        default:
            if (keepsOldEntry(record.kind))
                ++journal.keptNames;
            // A change's payload, without its frame head and tail, is packed into the front of the
            // same buffer that is still being parsed.
            journal.changes.moveToFront(bytes, offset + FRAME_HEAD, end - FRAME_TAIL);
            journal.failed.push_back(false);
            break;
    }
}

}  // namespace

// The journal is classified before any use. A file that is only a prefix of a valid header keeps
// the state a fresh Journal has. A wrong magic marks the whole file damaged. Another version stops
// at the header. Otherwise records are read until the end, a cut record or the first damaged one.
Journal parse(std::string bytes, const std::string& scriptName, const Limits& limits)
{
    Journal journal;
    journal.scriptName = scriptName;
    journal.length = bytes.size();
    if (bytes.size() < HEADER_SIZE && isHeaderPrefix(bytes))
        return journal;  // cut before its header: no run began
    const unsigned version = decodeHeader(bytes, journal.seed);
    if (version == 0)
    {
        markDamaged(journal, 0, 0, "not a run journal of this tool");
        return journal;
    }
    if (version != FORMAT_VERSION)
    {
        journal.state = State::OTHER_VERSION;
        journal.version = version;
        return journal;
    }
    journal.state = State::INTACT;
    size_t offset = HEADER_SIZE;
    size_t number = 1;
    bool afterChange = false;
    while (offset < bytes.size())
    {
        Record record;
        size_t next = 0;
        std::string problem;
        const FrameStatus status = decodeRecord(bytes, offset, journal.seed, record, next, problem);
        // A record cut short, as a kill leaves it, ends the reading; every record before it stays
        // valid.
        if (status == FrameStatus::CUT)
        {
            journal.state = State::CUT;
            break;
        }
        if (status == FrameStatus::WHOLE)
        {
            readEndOfScript(journal, record);
            problem = checkOrder(journal, record, afterChange, limits);
        }
        // A broken frame or a broken rule between records stops at the first bad one. The changes
        // read up to there are still kept.
        if (status == FrameStatus::DAMAGED || !problem.empty())
        {
            markDamaged(journal, number, offset, problem);
            // keep must run before returning, because the packed payloads live in bytes.
            journal.changes.keep(std::move(bytes));
            return journal;
        }
        // Whether the record just taken was a change. A following FAILED record needs this, and a
        // journal that ends on a change may have recorded it without making it.
        afterChange = isChange(record.kind);
        takeRecord(journal, record, bytes, number, offset, next);
        offset = next;
        ++number;
    }
    journal.changes.keep(std::move(bytes));
    journal.lastChangeMayBeUnmade = afterChange;
    // Only the start record cut by a kill: the run never began.
    if (journal.start.scriptName.empty())
        journal.state = State::ABSENT;
    return journal;
}

// The journal is left in a fresh state when the folder is not open or the file does not exist.
// O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a FIFO from blocking the
// open. Both then count as damaged, as does a file larger than MAX_JOURNAL_SIZE.
Journal load(const Folder& folder, const std::string& scriptName, const Limits& limits)
{
    Journal journal;
    journal.scriptName = scriptName;
    journal.folderPath = folder.path;
    journal.file = folder.path + "/" + journalFileName(scriptName);
    if (!folder.dir)
        return journal;
    const filelayer::FileDescriptor file(
        ::openat(folder.dir.get(), journalFileName(scriptName).c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file && errno == ENOENT)
        return journal;
    std::string bytes;
    struct stat info = {};
    if (!file || !filelayer::readWholeFile(file.get(), bytes, MAX_JOURNAL_SIZE) || fstat(file.get(), &info) != 0)
    {
        markDamaged(journal, 0, 0, "not a regular file that can be read");
        return journal;
    }
    // parse returns a new Journal, so the file and folder paths are saved and set again on it.
    const std::string file_ = journal.file;
    const std::string folderPath = journal.folderPath;
    journal = parse(std::move(bytes), scriptName, limits);
    journal.file = file_;
    journal.folderPath = folderPath;
    // lastWrite holds nanoseconds since the epoch; newest uses it to break ties.
    journal.lastWrite = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return journal;
}

// Every name ending in ".journal", with at least one byte before the suffix, is loaded as the
// journal of that stem plus ".zrn". For example, "build.journal" gives "build.zrn".
std::vector<Journal> loadAll(const std::vector<Folder>& folders, const Limits& limits)
{
    std::vector<Journal> journals;
    const std::string suffix = ".journal";
    for (const Folder& folder : folders)
    {
        if (!folder.dir)
            continue;
        // The listing opens its own descriptor, because fdopendir takes ownership of it and
        // closedir closes it. folder.dir stays open. If fdopendir fails, the descriptor is closed
        // by hand.
        const int listFd = ::openat(folder.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
        if (dir == nullptr)
        {
            if (listFd >= 0)
                ::close(listFd);
            continue;
        }
        while (const dirent* entry = readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name.size() <= suffix.size() ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            journals.push_back(load(folder, name.substr(0, name.size() - suffix.size()) + ".zrn", limits));
        }
        closedir(dir);
    }
    return journals;
}

// Only usable journals count. The later start time wins. On equal start times the later lastWrite
// wins, and with an exactly equal lastWrite the one later in the vector wins. Returns null when
// none is usable.
const Journal* newest(const std::vector<Journal>& journals)
{
    const Journal* best = nullptr;
    for (const Journal& journal : journals)
    {
        if (!journal.usable())
            continue;
        // Runs never overlap: of two begun within one second, the later one
        // wrote its journal last.
        if (best == nullptr || journal.start.time > best->start.time ||
            (journal.start.time == best->start.time && journal.lastWrite >= best->lastWrite))
            best = &journal;
    }
    return best;
}

// Record numbers start at 1 with the first record after the header, as parse counts them. The
// offset is the record's first byte in the file.
std::string refusalText(const Journal& journal)
{
    if (journal.state == State::OTHER_VERSION)
        return "The run journal ``" + journal.file + "'' is of format version " +
               std::to_string(journal.version) + ", which this version of zarnupdate does not read (" +
               (journal.version > FORMAT_VERSION ? "too new" : "too old") + ").";
    if (journal.badRecord == 0)
        return "The run journal ``" + journal.file + "'' is damaged: " + journal.problem + ".";
    return "The run journal ``" + journal.file + "'' is damaged: record " +
           std::to_string(journal.badRecord) + " (at byte " + std::to_string(journal.badOffset) +
           "): " + journal.problem + ".";
}

// Payload i runs to the start of payload i + 1, or to the end of the buffer for the last one. It
// is decoded again on each call and returned by value, and any decode problem is dropped. index
// must be below starts.size().
Record Changes::operator[](size_t index) const
{
    const size_t end = index + 1 < starts.size() ? starts[index + 1] : payloads.size();
    Record record;
    std::string problem;
    decodePayload(payloads, starts[index], end, record, problem);
    return record;
}

void Changes::moveToFront(std::string& bytes, size_t at, size_t end)
{
    starts.push_back(static_cast<uint32_t>(used));
    // memmove is used because the target lies at or before the source, and the two may overlap.
    std::memmove(&bytes[used], &bytes[at], end - at);
    used += end - at;
}

// The buffer is cut to the packed payloads. A small buffer is shrunk, which may copy it. For a
// large one, only whole pages past the payloads are handed back. Example: with 4096-byte pages,
// data at 0x10000 and used 5000, from is 0x12000, so the page holding the last payload byte is
// kept.
void Changes::keep(std::string&& bytes)
{
    bytes.resize(used);
    if (bytes.capacity() < RELEASED_TAIL)
        bytes.shrink_to_fit();
    else
    {
        // A copy would hold both for a moment; the pages behind the
        // payloads go back to the system instead.
        const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const uintptr_t from = (reinterpret_cast<uintptr_t>(bytes.data()) + used + page) & ~(page - 1);
        const uintptr_t to = (reinterpret_cast<uintptr_t>(bytes.data()) + bytes.capacity()) & ~(page - 1);
        if (to > from)
            madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    }
    payloads = std::move(bytes);
}

// size and hash are changed only on success.
bool hashFile(const char* path, uint64_t& size, uint64_t& hash)
{
    struct stat info;
    const filelayer::FileDescriptor file = filelayer::openForReading(path, info);
    ContentId id;
    if (!file || !hashDescriptor(file.get(), id))
        return false;
    size = id.size;
    hash = id.hash;
    return true;
}

// time is seconds since the epoch, shown in UTC; 0 gives "1970-01-01 00:00 UTC". If conversion or
// formatting fails, the text "an unknown time" is returned.
std::string formatTime(int64_t time)
{
    const time_t when = static_cast<time_t>(time);
    struct tm parts;
    char text[64];
    if (gmtime_r(&when, &parts) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts) == 0)
        return "an unknown time";
    return text;
}
}  // namespace journal
