#ifndef JOURNAL_H
#define JOURNAL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// The run journal: a write-ahead record of one update run, kept in the
// hidden folder JOURNAL_DIR of the update directory, one journal per update
// script (Update47.journal) with a folder for the files the run took out of
// the tree (Update47.kept/).
//
// Before each change to the tree the file layer asks the journal to record
// what undoes it; only when that record is written is the change made. A
// record is one line appended with a plain write, so a killed process loses
// nothing it has written (a power cut is not covered: there is no sync).
//
//   begin(start)                 the start record: script, size, hash,
//                                installed release, lines, time
//   before...(...) / failed()    one record per change, in the order made;
//                                failed() marks the last one as not made
//   blockDone(...)               the loop's position after a block; kept
//                                back until the next change or stop
//   flush() / finish(errors)     the stop point, or the end of the run
//
// A journal that cannot be written stops the run through the handler given
// to setStopHandler, before the change that needed the record.
//
// The folder also takes the short-lived temporary names of whole-file saves
// (stagingDirectoryOn); they are neither records nor kept files.
//
// Reading back (load) gives the records; Undo steps take back changes
// newest first, each looking first at what it finds: the state the run
// left (reverted), the state before the change (nothing to do) or
// anything else (left alone and reported).
namespace journal
{
extern const char* const JOURNAL_DIR;  // ".zarnupdate"

// A 64-bit hash of bytes (FNV-1a).
uint64_t hashBytes(const void* data, size_t length, uint64_t hash = 0xcbf29ce484222325ULL);

// Size and contents hash of a file; false when it cannot be read.
bool hashFile(const char* path, uint64_t& size, uint64_t& hash);

// What a file looked like: which file it was, its length and last change.
struct Fingerprint
{
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    bool operator==(const Fingerprint& other) const
    {
        return inode == other.inode && size == other.size && seconds == other.seconds &&
               nanoseconds == other.nanoseconds;
    }
};
Fingerprint fingerprintOf(const struct stat& info);

struct StartRecord
{
    std::string scriptName;  // as the tool formats it: Update47.zrn
    uint64_t scriptSize = 0;
    uint64_t scriptHash = 0;
    unsigned release = 0;    // installed collection version when the run began
    int lines = 0;
    int64_t time = 0;        // seconds since the epoch
};

// The interpreter's position after a block: everything a continued run
// needs to carry on with the next one.
struct BlockDone
{
    unsigned nextLine = 0;   // the script's line number after the block
    bool atEnd = false;      // the script is exhausted
    int mode = 0;
    int errors = 0;
    uint64_t logLength = 0;
};

// --- Recording --------------------------------------------------------------

// Called with a message when the journal cannot be written; must not return.
void setStopHandler(void (*handler)(const char* message));

// Creates the folder and the journal of start.scriptName (replacing an old
// one) and writes the start record. False, with a message in error, when
// the journal cannot be made.
bool begin(const StartRecord& start, std::string& error);
// Opens an existing journal to go on after an interruption: records after
// keepLength bytes (those of a block cut short, already taken back) go.
bool reopen(const std::string& scriptName, uint64_t keepLength, std::string& error);
bool isRecording();
// Closes the journal; nothing more is recorded.
void end();

// Each records what undoes the change just about to be made. The path of a
// kept file is where the layer must put the old file.
std::string beforeRemove(const char* path, const struct stat& info);
void beforeRemoveDirectory(const char* path, const struct stat& info);
void beforeMakeDirectory(const char* path);
void beforeMove(const char* source, const char* dest, const struct stat& sourceInfo);
void beforeCommitNew(const char* target, int stagedFd);
// Keeps the file now at target (a hard link, or a copy where no link can
// be made) before the new one replaces it.
void beforeCommitReplace(const char* target, int stagedFd);
void beforeWriteInPlace(const char* path, const struct stat& info, size_t offset,
                        const unsigned char* oldBytes, const unsigned char* newBytes,
                        size_t length);
void beforeCreateLog(const char* path);
// The change last recorded was not made.
void failed();

void blockDone(const BlockDone& done);
// Writes a block-done record kept back; false when that fails.
bool flush();
// The finished record; false when it cannot be written.
bool finish(int errors);

// Where the file layer gives a complete new file its temporary name before
// renaming it over a file of the tree: "folder/" of the journal while it
// records and lies on the file system device; empty otherwise (the name
// then goes beside the target). A kill between the two steps leaves the
// file there, where it is no part of the journal and nothing reads it.
std::string stagingDirectoryOn(dev_t device);
// Removes what such kills left in the folder. Any one found belongs to a
// run that is over: its target still holds the file it had before.
void removeStagedFiles();

// Puts the file at path into kept: a rename, or where the kept folder is on
// another file system a copy followed by the removal of path. 0 or -1 with
// errno as the removal of path would set it.
int keepByRename(const char* path, const char* kept);

// --- Reading back -----------------------------------------------------------

struct Change
{
    char kind = 0;           // W S N V R D M C
    std::string path;
    std::string other;       // V: the destination; S, R: the kept file
    Fingerprint before;      // S: the old file; R, V: the file removed or moved
    Fingerprint after;       // S, N: the new file
    uint64_t offset = 0;     // W
    std::string oldBytes;    // W
    std::string newBytes;    // W
    unsigned mode = 0;       // D
    bool failed = false;
};

struct Journal
{
    bool present = false;
    bool readable = false;
    StartRecord start;
    std::vector<Change> changes;
    // Changes up to lastDone.count belong to finished blocks.
    bool haveDone = false;
    BlockDone lastDone;
    size_t changesDone = 0;
    uint64_t doneLength = 0;  // the journal's length up to the last done record
    bool finished = false;
    int finishedErrors = 0;
    int64_t finishedTime = 0;
};

std::string journalPath(const std::string& scriptName);
Journal load(const std::string& scriptName);
// The script name of the journal begun last in the folder; empty if none.
std::string newestJournal();
// Removes a journal, its kept folder and the folder when it is empty.
void removeJournal(const std::string& scriptName);
// Removes what a run killed before its start record left: empty journals,
// empty kept folders and the folder itself when nothing else is in it.
void removeEmptyJournals();

// --- Taking back --------------------------------------------------------------

enum class StepResult
{
    REVERTED,
    AS_BEFORE,
    LEFT,  // changed since the run: left as found
};

struct UndoSummary
{
    int reverted = 0;
    int asBefore = 0;
    std::vector<std::string> left;  // the paths left alone
};

// Takes back changes[from..] newest first.
UndoSummary takeBack(const std::vector<Change>& changes, size_t from);

// "2026-12-16 09:40 UTC"
std::string formatTime(int64_t time);
}  // namespace journal

#endif
