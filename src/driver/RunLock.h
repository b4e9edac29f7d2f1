#ifndef RUNLOCK_H
#define RUNLOCK_H

#include <sys/types.h>

#include "FileLayer.h"

// One run at a time on a collection: every start that may change the tree
// (a run, a continued run, --no-journal, --undo) takes an exclusive lock on
// the collection's main directory first and holds it until the process
// ends. The lock is flock's, on the directory itself, so it needs no file
// of its own, works with or without a journal folder, and goes with the
// process however it ends (a kill included).
namespace runlock
{
enum class Outcome
{
    TAKEN,
    HELD_ELSEWHERE,  // another open of the directory holds it
    UNAVAILABLE,     // the directory cannot be opened, or locks are not supported there
};

struct Attempt
{
    Outcome outcome = Outcome::UNAVAILABLE;
    filelayer::FileDescriptor fd;  // TAKEN: holds the lock while open
    pid_t holder = 0;  // HELD_ELSEWHERE: the holding process, 0 when unknown
};

// Tries once to lock directory exclusively, without waiting. flock locks
// belong to an open of the file: a second open in the same process is
// refused like another process.
Attempt lockDirectory(const char* directory);

// The process holding an flock lock on the file of that device and inode,
// as /proc/locks names it; 0 when it cannot be found.
pid_t lockHolder(dev_t device, ino_t inode);

// The start's lock on the collection, whose main directory is ".." of the
// update directory the tool runs in. A second start prints that another run
// is working on the collection and stops (myExit(-1)). Where the lock cannot
// be had at all (an unreadable directory, a file system without locks) the
// start goes on without it.
void holdCollection();
}  // namespace runlock

#endif
