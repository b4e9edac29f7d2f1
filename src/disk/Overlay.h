#ifndef OVERLAY_H
#define OVERLAY_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// The tree as a dry run sees it: a model in memory of every change the
// file layer would make, over the real tree, which is only read. While the
// overlay is on, the file layer's changes (FileLayer.h) go here instead of
// to the disk, and its reads, the listing cache (DirCache.h) and the path
// tests (FileExists.h) answer from here wherever the model holds the name.
//
// The model keeps what changed, not copies of files: a moved file is the
// real file's name and status under a new name; a copy is a reference to
// its source; a header write is the bytes written; only a whole new image
// that the run had in memory anyway (a tune saved whole) is kept whole.
// Names are keyed by their text, as the run spells them (relative to the
// working directory); directories are never renamed, so a text names one
// place throughout a run.
//
// Whether the run may make a change is predicted from the real permissions
// with the effective ids: faccessat with AT_EACCESS on a real directory or
// file, the status bits for a name that exists only in the model.
namespace overlay
{
// Turns the model on (empty) for the rest of the process.
void enable();
bool active();

// What the model says about a name.
enum class Answer
{
    REAL,     // the model holds nothing about it: ask the disk
    ABSENT,   // it does not exist (removed, or its directory is new)
    PRESENT,  // it exists as info tells
};
Answer statusOf(const char* path, struct stat& info);

// How a directory's listing differs from the disk's.
struct DirView
{
    Answer answer = Answer::REAL;  // ABSENT: no such directory
    bool isNew = false;            // no real listing: only the added names
    const std::set<std::string>* removed = nullptr;   // real entries taken out
    const std::vector<std::string>* added = nullptr;  // in the order they came
};
DirView viewOf(const char* dirPath);

// Opens path for reading as the model has it: the real file, or an
// anonymous in-memory file holding the model's contents. -1 with errno set
// when it does not exist or is no regular file (info.st_mode 0 unless it
// exists as something else); writable tells whether the run could open it
// for writing.
int openForReading(const char* path, struct stat& info, bool refuseLink, bool& writable);

// The changes, with the results the system calls would give (0 or -1 and
// errno).
int removeEntry(const char* path);
int removeDirectory(const char* path);
int makeDirectory(const char* path, mode_t mode);
bool moveFile(const char* source, const char* dest);

// New contents on their way to a name (the model of StagedFile): a slot
// made where the target's directory could take a new file.
int stageCreate(const char* target, mode_t mode);
bool stageWrite(int slot, const void* data, size_t length);
// Appends the first length bytes of the file open as fd (opened here).
bool stageCopyFrom(int slot, int fd, uint64_t length);
void stageOwnerAndMode(int slot, const struct stat& existing);
// 0 done, EEXIST name taken, another errno for a failure. The slot goes.
int stageCommit(int slot, const char* target, bool replace);
void stageDrop(int slot);

// The run's SaveTarget: whether path could be opened for writing (a
// missing file counts as openable).
bool openTarget(const char* path, bool& exists, struct stat& info);
bool writeHead(const char* path, size_t offset, const void* bytes, size_t length);
// 0 done, 1 no file could be made, 2 writing failed.
int replaceWhole(const char* path, const void* image, size_t length, struct stat& info);

// Taking back an interrupted run's last block in the model: old bytes put
// back with the time they had, and a file given another's contents (the
// kept copy of a tune rewritten in place, which then goes), keeping its own
// status. A file with other names gets them as a new file where its
// directory takes one, as the real take-back does it.
bool restoreBytes(const char* path, size_t offset, const void* bytes, size_t length,
                  const struct timespec& modified);
bool restoreContents(const char* path, const char* from);

// What the model changed, by kind.
struct Summary
{
    unsigned headersWritten = 0;  // tunes edited in place (header bytes only)
    unsigned rewritten = 0;       // tunes written whole (their data moved)
    unsigned created = 0;         // new files (copies, new tunes)
    unsigned removed = 0;
    unsigned moved = 0;           // renamed in one step
    unsigned dirsMade = 0;
    unsigned dirsRemoved = 0;
    uint64_t bytes = 0;           // bytes the run would write
};
const Summary& summary();
// Counts from zero again: what a dry run puts back before the script is no
// change of the update's.
void clearSummary();

}  // namespace overlay

#endif
