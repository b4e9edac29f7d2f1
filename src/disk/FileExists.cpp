#include "FileExists.h"

#include <sys/stat.h>

bool fileExists(const char* fileName)
{
    struct stat info;
    if (fileName == nullptr || stat(fileName, &info) != 0)
        return false;
    return S_ISREG(info.st_mode);
}

bool filestat::isDirectoryEntry(const char* path)
{
    struct stat info;
    return lstat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool filestat::isSameFile(const char* first, const char* second)
{
    struct stat a;
    struct stat b;
    return stat(first, &a) == 0 && stat(second, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}
