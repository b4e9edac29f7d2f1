// Test-only preload library: a file system that offers less, as some do.
//
//   ZARN_REFUSE_TMPFILE  set: opening an unnamed file (O_TMPFILE) fails with
//                        EOPNOTSUPP, so new contents get named stand-ins
//   ZARN_REFUSE_LINK     set: link and linkat fail with EPERM
//   ZARN_FAIL_COPY       set: copy_file_range fails with EIO, so a copy
//                        made in the kernel fails
//   ZARN_FAIL_READ       a name: reading a file whose path ends so (pread)
//                        fails with EIO, as a faulty medium makes it
//   ZARN_CUT_READ        a name: reading such a file finds its end at once,
//                        as when it is cut while being read
#undef _FORTIFY_SOURCE
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "interpose.h"

using interpose::modeArgument;
using interpose::real;

namespace
{
bool refused(const char* variable, int error)
{
    if (std::getenv(variable) == nullptr)
        return false;
    errno = error;
    return true;
}

bool refusesUnnamed(int flags)
{
    return (flags & O_TMPFILE) == O_TMPFILE && refused("ZARN_REFUSE_TMPFILE", EOPNOTSUPP);
}

// True when the file open as fd has a path ending in the name variable holds.
bool readsNamedFile(const char* variable, int fd)
{
    const char* name = std::getenv(variable);
    if (name == nullptr)
        return false;
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
    const size_t nameLength = std::strlen(name);
    return length >= 0 && static_cast<size_t>(length) >= nameLength &&
           std::memcmp(path + length - nameLength, name, nameLength) == 0;
}

// A faulty read of a chosen file: -1 with EIO, or 0 as at its end; 1 to
// read it as usual.
ssize_t faultyRead(int fd)
{
    if (readsNamedFile("ZARN_FAIL_READ", fd))
    {
        errno = EIO;
        return -1;
    }
    return readsNamedFile("ZARN_CUT_READ", fd) ? 0 : 1;
}
}  // namespace

extern "C" {
int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    if (refusesUnnamed(flags))
        return -1;
    return real<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    if (refusesUnnamed(flags))
        return -1;
    return real<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    if (refusesUnnamed(flags))
        return -1;
    return real<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode);
}

int link(const char* from, const char* to)
{
    if (refused("ZARN_REFUSE_LINK", EPERM))
        return -1;
    return real<int (*)(const char*, const char*)>("link")(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    if (refused("ZARN_REFUSE_LINK", EPERM))
        return -1;
    return real<int (*)(int, const char*, int, const char*, int)>("linkat")(fromDir, from, toDir, to,
                                                                              flags);
}

ssize_t pread(int fd, void* buffer, size_t length, off_t offset)
{
    const ssize_t fault = faultyRead(fd);
    if (fault <= 0)
        return fault;
    return real<ssize_t (*)(int, void*, size_t, off_t)>("pread")(fd, buffer, length, offset);
}

ssize_t pread64(int fd, void* buffer, size_t length, off64_t offset)
{
    const ssize_t fault = faultyRead(fd);
    if (fault <= 0)
        return fault;
    return real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64")(fd, buffer, length, offset);
}

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length,
                        unsigned flags)
{
    if (refused("ZARN_FAIL_COPY", EIO))
        return -1;
    return real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range")(
        in, inOffset, out, outOffset, length, flags);
}
}
