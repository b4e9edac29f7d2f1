/*
 * Locks the collection's main folder with a non-blocking exclusive flock so that only one run
 * works on it at a time. lockDirectory makes one attempt. When another open holds the lock, it
 * looks up the holder's process number in the kernel's lock table by device and inode.
 * holdCollection locks ".." once per process and keeps the descriptor open until exit. A held lock
 * ends the start, and an unusable lock lets it go on.
 */
#include "RunLock.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

#include "Update.h"

namespace runlock
{
namespace
{
const char* const COLLECTION_ROOT = "..";
const char* const LOCKS_TABLE = "/proc/locks";

// One line of the locks table: "1: FLOCK  ADVISORY  WRITE 6710 fe:00:247066 0 EOF".
// A waiting request reads "1: -> FLOCK ..." and holds nothing.
bool parseLockLine(const char* line, pid_t& pid, unsigned& major, unsigned& minor, uintmax_t& inode)
{
    char kind[16];
    char mode[16];
    char access[16];
    long number = 0;
    char devicePart[64];
    // The leading ordinal is skipped. A waiting request ("1: -> FLOCK ...") fails here or at the
    // kind check below, so it is never taken for the holder.
    if (std::sscanf(line, "%*d: %15s %15s %15s %ld %63s", kind, mode, access, &number, devicePart) != 5)
        return false;
    if (std::strcmp(kind, "FLOCK") != 0 || number <= 0)
        return false;
    pid = static_cast<pid_t>(number);
    // The device is hex major:minor and the inode is decimal: "fe:00:247066" gives major 254,
    // minor 0, inode 247066.
    return std::sscanf(devicePart, "%x:%x:%" SCNuMAX, &major, &minor, &inode) == 3;
}
}  // namespace

pid_t lockHolder(dev_t device, ino_t inode)
{
    FILE* table = std::fopen(LOCKS_TABLE, "re");
    if (table == nullptr)
        return 0;
    pid_t holder = 0;
    char line[256];
    // The search stops at the first matching line. An unreadable table gives 0.
    while (holder == 0 && std::fgets(line, sizeof line, table) != nullptr)
    {
        pid_t pid = 0;
        unsigned lineMajor = 0;
        unsigned lineMinor = 0;
        uintmax_t lineInode = 0;
        if (parseLockLine(line, pid, lineMajor, lineMinor, lineInode) && lineMajor == major(device) &&
            lineMinor == minor(device) && lineInode == static_cast<uintmax_t>(inode))
            holder = pid;
    }
    std::fclose(table);
    return holder;
}

Attempt lockDirectory(const char* directory)
{
    Attempt attempt;
    filelayer::FileDescriptor fd(::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return attempt;
    if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
    {
        attempt.outcome = Outcome::TAKEN;
        attempt.fd = std::move(fd);
        return attempt;
    }
    // Any other failure, such as a file system without flock, leaves the outcome UNAVAILABLE.
    if (errno != EWOULDBLOCK)
        return attempt;
    attempt.outcome = Outcome::HELD_ELSEWHERE;
    struct stat info;
    if (fstat(fd.get(), &info) == 0)
        attempt.holder = lockHolder(info.st_dev, info.st_ino);
    return attempt;
}

void holdCollection()
{
    // A second call must not open the directory again, because this process's own lock would then
    // refuse it.
    static bool held = false;
    if (held)
        return;
    Attempt attempt = lockDirectory(COLLECTION_ROOT);
    if (attempt.outcome == Outcome::TAKEN)
    {
        // Never closed: the lock goes when the process ends, after every
        // exit handler has run.
        attempt.fd.release();
        held = true;
        return;
    }
    if (attempt.outcome == Outcome::UNAVAILABLE)
        return;
    std::cout << std::flush;
    std::cerr << "Error: Another run of zarnupdate is working on this collection";
    if (attempt.holder > 0)
        std::cerr << " (process " << attempt.holder << ")";
    std::cerr << "." << std::endl;
    myExit(-1);
}
}  // namespace runlock
