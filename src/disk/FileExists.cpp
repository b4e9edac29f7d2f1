/*
 * Answers path questions with one status lookup each: the dry-run overlay answers first while
 * active, and stat or lstat run only when it defers to the real disk.
 */
#include "FileExists.h"

#include <sys/stat.h>

#include "Overlay.h"

namespace
{
// stat or lstat, as the dry run's model has the path where it holds it.
bool statusOf(const char* path, struct stat& info, bool followLinks)
{
    if (overlay::active())
    {
        const overlay::Answer answer = overlay::statusOf(path, info);
        // Any answer but REAL settles it without touching the disk, and only PRESENT counts as
        // found.
        if (answer != overlay::Answer::REAL)
            return answer == overlay::Answer::PRESENT;
    }
    return (followLinks ? stat(path, &info) : lstat(path, &info)) == 0;
}
}  // namespace

bool fileExists(const char* fileName)
{
    struct stat info;
    if (fileName == nullptr || !statusOf(fileName, info, true))
        return false;
    return S_ISREG(info.st_mode);
}

bool filestat::isDirectoryEntry(const char* path)
{
    struct stat info;
    return statusOf(path, info, false) && S_ISDIR(info.st_mode);
}

bool filestat::isSameFile(const char* first, const char* second)
{
    struct stat a;
    struct stat b;
    // Equal device and inode mean one file, so two hard links to it match.
    return statusOf(first, a, true) && statusOf(second, b, true) && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}
