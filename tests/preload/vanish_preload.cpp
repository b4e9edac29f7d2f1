// Test-only preload library: makes one path vanish the moment the tool uses
// it, as if another program had moved it away between the tool's lookup of
// the path and its use.
//
//   ZARN_VANISH_PATH  the path exactly as the tool passes it ("../A/b.sid")
//   ZARN_VANISH_USE   which call naming that path triggers it (default 1)
//   ZARN_VANISH_TO    where the path is renamed to; removed when unset
//
// Every open, fopen, opendir, stat and lstat of the path counts as a use; on
// the chosen one the path is renamed (or removed) before the real call runs,
// which then fails as it would after the other program's move.
#undef _FORTIFY_SOURCE
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "interpose.h"

using interpose::modeArgument;
using interpose::real;

namespace
{
int usesSeen = 0;

void removePath(const char* path)
{
    if (unlink(path) != 0)
        rmdir(path);
}

void vanishOnChosenUse(const char* path)
{
    const char* target = std::getenv("ZARN_VANISH_PATH");
    if (path == nullptr || target == nullptr || std::strcmp(path, target) != 0)
        return;
    const char* use = std::getenv("ZARN_VANISH_USE");
    const int chosenUse = use != nullptr ? std::atoi(use) : 1;
    if (++usesSeen != chosenUse)
        return;
    const char* movedTo = std::getenv("ZARN_VANISH_TO");
    if (movedTo != nullptr)
        std::rename(path, movedTo);
    else
        removePath(path);
}
}  // namespace

extern "C" {
int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    vanishOnChosenUse(path);
    return real<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    vanishOnChosenUse(path);
    return real<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}

int openat(int dirFd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    if (dirFd == AT_FDCWD)
        vanishOnChosenUse(path);
    return real<int (*)(int, const char*, int, ...)>("openat")(dirFd, path, flags, mode);
}

FILE* fopen(const char* path, const char* mode)
{
    vanishOnChosenUse(path);
    return real<FILE* (*)(const char*, const char*)>("fopen")(path, mode);
}

FILE* fopen64(const char* path, const char* mode)
{
    vanishOnChosenUse(path);
    return real<FILE* (*)(const char*, const char*)>("fopen64")(path, mode);
}

DIR* opendir(const char* path)
{
    vanishOnChosenUse(path);
    return real<DIR* (*)(const char*)>("opendir")(path);
}

int stat(const char* path, struct stat* info)
{
    vanishOnChosenUse(path);
    return real<int (*)(const char*, struct stat*)>("stat")(path, info);
}

int lstat(const char* path, struct stat* info)
{
    vanishOnChosenUse(path);
    return real<int (*)(const char*, struct stat*)>("lstat")(path, info);
}
}
