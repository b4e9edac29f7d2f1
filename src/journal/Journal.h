#ifndef JOURNAL_H
#define JOURNAL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "FileLayer.h"
#include "JournalFormat.h"

// The run journal: a write-ahead record of one update run, kept in the
// hidden folder JOURNAL_DIR of the collection's main directory, one journal
// per update script (Update47.journal) with a folder for the files the run
// took out of the tree (Update47.kept/). The format is in JournalFormat.h.
//
// Recording (Writer, JournalWriter.cpp): the file layer calls the writer,
// installed as its recorder, before each change; only when the record is
// written is the change made. A record is appended with one plain write, so
// a killed process leaves at most its last record cut (a power cut is not
// covered: there is no sync).
//
// Reading (load, JournalReader.cpp): everything in the folder is input. A
// journal is read whole and classified before anything acts on it: intact,
// cut (only its last record incomplete, as a kill leaves it) or damaged
// (anything else, a name outside the collection and a value out of range
// included). A damaged journal, or one of another format version, is never
// acted on.
//
// Taking back (planUndo / carryOut, JournalUndo.cpp): the changes of each
// file are one chain. A plan first checks every chain against the tree as it
// is, without changing anything: a chain whose file is not in the state the
// run's last change to it left (or one an earlier undo took it back to), or
// that cannot go back (something in its place, a folder on its way that
// cannot be made, a place the user may not change), is left as found, whole
// (save for a rewrite in place that a kill cut short, the run's last change,
// which its kept copy restores). Only then are the other chains taken back,
// newest change first, through the file layer, by names resolved beneath the
// collection's root.
//
// Errors: functions return false (or an empty result) and say why in an
// error text where the caller reports it; nothing here prints or exits,
// except the writer, which stops the run through its stop handler when a
// record cannot be written.
namespace journal
{
extern const char* const JOURNAL_DIR;  // ".zarnupdate"

// --- The folder ---------------------------------------------------------------

// Where journals are: the collection's root (the parent of the working
// directory) and its journal folder. A folder left in the working directory
// by an earlier build is read too (legacy).
struct Folder
{
    std::string path;      // as the user reaches it from the working directory
    bool legacy = false;
    filelayer::FileDescriptor dir;  // open while the folder exists
};

// The collection's root directory, opened beneath nothing: "..".
filelayer::FileDescriptor openCollectionRoot();

// Opens the folder at path (creating it when create is set). A symbolic
// link, something else than a directory, or a directory of another user is
// refused: false, with error saying so. A missing folder is not an error
// (dir stays closed) unless create is set.
bool openFolder(Folder& folder, const std::string& path, bool legacy, bool create,
                std::string& error);
// The folders to read: the collection's, then a legacy one. False with
// error when one of them is refused.
bool openFolders(std::vector<Folder>& folders, std::string& error);

// The kept folder of scriptName in folder, opened (made first when create is
// set) and refused like the folder when it is not a real directory of this
// user. Closed with error empty when it does not exist.
filelayer::FileDescriptor openKeptFolder(const Folder& folder, const std::string& scriptName,
                                         bool create, std::string& error);

// The names in scriptName's kept folder in folder, in the order the run
// kept them; none when there is no such folder. False, with error saying
// why, when the kept folder is refused (as openKeptFolder refuses it).
bool keptEntries(const Folder& folder, const std::string& scriptName,
                 std::vector<std::string>& names, std::string& error);
// The scripts whose kept folders are in folder (Update47.kept: Update47.zrn).
std::vector<std::string> keptFolderScripts(const Folder& folder);

std::string journalFileName(const std::string& scriptName);   // Update47.journal
std::string keptFolderName(const std::string& scriptName);    // Update47.kept
// The journal of scriptName in the collection's folder, as the user sees it.
std::string journalPath(const std::string& scriptName);

// --- Reading back ---------------------------------------------------------------

enum class State
{
    ABSENT,         // no journal, or one cut before its header was whole
    INTACT,
    CUT,            // the last record is incomplete: a kill
    DAMAGED,
    OTHER_VERSION,  // a journal of another format version
};

// What a reader may check beyond the format: the script modes there are.
struct Limits
{
    int modes = 0;
};

// The changes of a journal, each kept as the payload its record holds (the
// frame and checksum dropped once checked) and decoded again when asked for.
// They are kept in the journal's own bytes, moved to their front as the
// journal is read: the changes take less memory than the file, and reading
// them takes no more.
class Changes
{
 public:
    size_t size() const { return starts.size(); }
    bool empty() const { return starts.empty(); }
    // The change at index, decoded.
    Record operator[](size_t index) const;
    // The payload bytes[at, end) of a record whose fields were checked goes
    // to the front of bytes, behind the payloads before it.
    void moveToFront(std::string& bytes, size_t at, size_t end);
    // Takes bytes, whose front holds the payloads, as its own.
    void keep(std::string&& bytes);
    size_t payloadBytes() const { return payloads.size(); }

    class Iterator
    {
     public:
        Iterator(const Changes& changes, size_t index) : changes(&changes), index(index) {}
        Record operator*() const { return (*changes)[index]; }
        Iterator& operator++()
        {
            ++index;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return index != other.index; }

     private:
        const Changes* changes;
        size_t index;
    };
    Iterator begin() const { return Iterator(*this, 0); }
    Iterator end() const { return Iterator(*this, size()); }

 private:
    // A journal is at most 1 GiB: offsets into it fit 32 bits.
    std::string payloads;
    std::vector<uint32_t> starts;  // where each payload begins; the next one ends it
    size_t used = 0;               // bytes of payloads while the journal is read
    static const size_t RELEASED_TAIL = 1 << 20;
};

struct Journal
{
    State state = State::ABSENT;
    std::string file;         // the journal's path, for messages
    std::string folderPath;   // its folder
    std::string scriptName;   // the script its file name names
    unsigned version = 0;     // OTHER_VERSION: the version it has
    // DAMAGED: the first bad record (1 is the start record) and where it begins.
    size_t badRecord = 0;
    uint64_t badOffset = 0;
    std::string problem;
    uint64_t seed = 0;

    StartRecord start;
    Changes changes;              // changes only; failed ones flagged
    std::vector<bool> failed;
    uint64_t keptNames = 0;       // changes that named a kept entry
    // Changes up to changesDone belong to finished blocks.
    bool haveDone = false;
    BlockDone lastDone;
    size_t changesDone = 0;
    uint64_t doneLength = 0;  // the journal's length up to the last block-done record
    size_t doneRecord = 0;    // that record's number and where it begins
    uint64_t doneOffset = 0;
    // The last change is the journal's last whole record: a kill may have
    // come between its record and the change itself.
    bool lastChangeMayBeUnmade = false;
    bool finished = false;
    int finishedErrors = 0;
    int64_t finishedTime = 0;
    uint64_t length = 0;       // bytes read
    int64_t lastWrite = 0;     // the file's modification time (nanoseconds), to order runs

    bool usable() const { return state == State::INTACT || state == State::CUT; }
};

// Reads and classifies the journal of scriptName in folder.
Journal load(const Folder& folder, const std::string& scriptName, const Limits& limits);
// Classifies journal bytes (for tests and the fuzz target).
Journal parse(std::string bytes, const std::string& scriptName, const Limits& limits);
// Every journal in the folders, each classified.
std::vector<Journal> loadAll(const std::vector<Folder>& folders, const Limits& limits);
// The usable journal begun last; nullptr when there is none.
const Journal* newest(const std::vector<Journal>& journals);
// One line naming a journal that must not be acted on and why.
std::string refusalText(const Journal& journal);

// Size and contents hash of a file; false when it cannot be read.
bool hashFile(const char* path, uint64_t& size, uint64_t& hash);

// --- Recording ------------------------------------------------------------------

// Records a run; installed as the file layer's recorder while the script
// runs. A record that cannot be written stops the run through the stop
// handler (which must not return) before the change that needed it.
class Writer : public filelayer::Recorder
{
 public:
    explicit Writer(void (*stopHandler)(const char* message)) : stopHandler(stopHandler) {}

    // Creates the folder and the journal of start.scriptName (replacing an
    // old one) and writes its header and start record.
    bool begin(const StartRecord& start, std::string& error);
    // Opens an interrupted run's journal to go on: records after its last
    // finished block (already taken back) go.
    bool reopen(const Journal& old, std::string& error);
    bool isOpen() const { return fd.isOpen(); }

    void beforeCreateLog(const char* path);
    // The position after a block; kept back until the next change or stop.
    void blockDone(const BlockDone& done);
    // Writes a block-done record kept back; false when that fails.
    bool flush();
    // The finished record; false when it cannot be written. Closes the journal.
    bool finish(int errors);

    // filelayer::Recorder
    std::string beforeRemove(const char* path, const struct stat& info) override;
    void beforeRemoveDirectory(const char* path, const struct stat& info) override;
    void beforeMakeDirectory(const char* path) override;
    void beforeMove(const char* source, const char* dest, const struct stat& sourceInfo) override;
    void beforeCommitNew(const char* target, int stagedFd) override;
    bool beforeCommitReplace(const char* target, int stagedFd) override;
    bool beforeRewrite(const char* target, int targetFd, const void* image,
                       size_t length) override;
    void beforeWriteInPlace(const char* path, const struct stat& info, size_t offset,
                            const unsigned char* oldBytes, const unsigned char* newBytes,
                            size_t length) override;
    void failed() override;
    std::string stagingDirectoryOn(dev_t device) override;
    void cannotKeep(const char* path, int error) override;

 private:
    // The old entry of the change recorded last could not be kept: the
    // change is marked failed (or the run stops, as cannotKeep decides).
    bool keepFailed(const char* path);
    bool open(const std::string& scriptName, std::string& error);
    void append(const Record& record);
    bool writeRecord(const Record& record);
    std::string nextKeptName();
    std::string keptPath(const std::string& name) const;
    std::string collectionPath(const char* path);
    [[noreturn]] void stop(const std::string& what);

    void (*stopHandler)(const char*);
    Folder folder;
    filelayer::FileDescriptor keptDir;
    filelayer::FileDescriptor fd;
    std::string scriptName;
    std::string workingName;   // the working directory's name in its parent
    uint64_t seed = 0;
    uint64_t length = 0;       // bytes written so far
    uint64_t nextKept = 0;
    std::string pendingDone;   // a block-done record not written yet
    dev_t folderDevice = 0;
};

// Why Writer::begin could not make the journal of scriptName, as far as the
// folders and their permissions tell, asked without changing anything: the
// error text begin would give, or empty when nothing stands in the way. A
// full disk does not show here.
std::string whyJournalCannotBegin(const std::string& scriptName);

// Removes the temporary names that killed whole saves left in the folder.
void removeStagedFiles(const Folder& folder);
// Removes a journal, its kept folder, and the folder when it is empty.
void removeJournal(const Folder& folder, const std::string& scriptName);
// Removes journals cut before their header, empty kept folders and the folder
// itself when nothing else is in it.
void removeEmptyJournals(const Folder& folder);

// --- Taking back ----------------------------------------------------------------

// What a plan does with one change.
enum class StepAction : uint8_t
{
    TAKE_BACK,   // the tree is as the change left it: the change is undone
    AS_BEFORE,   // the tree is as before the change already: only a kept
                 // entry it no longer needs goes
    OVER_COPY,   // a move whose source holds the very same bytes again (an
                 // update unpacked anew): the moved file goes back over that copy
};

// One change of the plan, resolved against the tree as it is now.
struct Step
{
    uint32_t change;         // index into the journal's changes
    uint32_t chain : 30;     // the file's chain: a step that fails ends it
    StepAction action : 2;
};

// Why a chain is left as found.
enum class LeftBecause : uint8_t
{
    CHANGED,            // its file is not as the run left it
    OUTSIDE,            // a symbolic link on its way leads out of the collection
    KEPT_CHANGED,       // the journal's kept copy is gone or not the one recorded
    IN_THE_WAY,         // another entry stands where it goes back (obstacle)
    FOLDER_IN_THE_WAY,  // a folder it goes back into cannot be made (obstacle)
    NOT_EMPTY,          // a folder the run made holds entries the run did not put there
    BOUND_UP,           // its check relied on a chain left as found
    NO_PERMISSION,      // the user may not change a place it goes back to (obstacle)
};

// What stands in the way.
enum class Obstacle : uint8_t
{
    NONE,
    OTHER_FILE,   // a file with other contents
    FOLDER,
    NOT_A_FILE,   // a link, a device, a name that cannot be reached
    LEFT_FILE,    // the file of a chain left as found
};

struct LeftChain
{
    LeftBecause why = LeftBecause::CHANGED;
    std::string path;       // the chain's file (or folder) as the run left it
    std::string obstacle;   // IN_THE_WAY, FOLDER_IN_THE_WAY: where it stands
    Obstacle what = Obstacle::NONE;
    char kind = 0;          // the change that could not go back (MOVE, REMOVE, ...)
    size_t changes = 0;     // the chain's changes left
};

struct UndoPlan
{
    std::vector<Step> steps;         // newest first
    std::vector<LeftChain> left;     // in the order they were found
    size_t leftChanges = 0;          // the changes of the chains left
    // Every change the plan accounts for.
    size_t changes() const { return steps.size() + leftChanges; }
};

// Told how far a long plan or its carrying out has got: done of total changes.
using Progress = std::function<void(size_t done, size_t total)>;

// Checks the changes from index from on against the tree, changing nothing.
// Time and memory grow with the number of changes, not faster.
UndoPlan planUndo(const Journal& journal, int rootFd, int keptFd, size_t from,
                  const Progress& progress = Progress());

struct UndoSummary
{
    size_t reverted = 0;
    size_t asBefore = 0;
    size_t failedSteps = 0;            // failed, or not tried after a failure in their chain
    std::vector<LeftChain> left;
    size_t leftChanges = 0;
    std::vector<std::string> failed;   // a step that could not be made: its path and why
    std::vector<std::string> strays;   // temporary names removed
};
// Carries the plan out through the file layer. Folders a file goes back into
// are made again where they are missing. A step that fails ends its chain:
// the chain's older steps are not tried.
UndoSummary carryOut(const Journal& journal, const UndoPlan& plan, int rootFd, int keptFd,
                     const Progress& progress = Progress());
// Carries it out in a dry run's model of the tree instead (Overlay.h),
// changing nothing on disk; keptPath is the kept folder as the working
// directory reaches it.
UndoSummary carryOutInModel(const Journal& journal, const UndoPlan& plan, int rootFd,
                            const std::string& keptPath);

// "2026-12-16 09:40 UTC"
std::string formatTime(int64_t time);
}  // namespace journal

#endif
