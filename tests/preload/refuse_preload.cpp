// Test-only preload library: a file system that offers less, as some do.
//
//   ZARN_REFUSE_TMPFILE  set: opening an unnamed file (O_TMPFILE) fails with
//                        EOPNOTSUPP, so new contents get named stand-ins
//   ZARN_REFUSE_LINK     set: link and linkat fail with EPERM
//   ZARN_FAIL_COPY       set: copy_file_range fails with EIO, so a copy
//                        made in the kernel fails
#undef _FORTIFY_SOURCE
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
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

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length,
                        unsigned flags)
{
    if (refused("ZARN_FAIL_COPY", EIO))
        return -1;
    return real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range")(
        in, inOffset, out, outOffset, length, flags);
}
}
