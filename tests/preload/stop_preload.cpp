// Test-only preload library: stops the tool at the Nth call that changes
// the tree, as a kill or a user's Ctrl-C at that moment would.
//
//   ZARN_STOP_AT      N: the call to stop at (counted from 1); unset: never
//   ZARN_STOP_SIGNAL  the signal number raised (default SIGKILL)
//   ZARN_STOP_AFTER   set: raise it right after the call instead of before
//   ZARN_STOP_TIMES   how often it is raised there (default 1): twice is a
//                     user pressing Ctrl-C a second time
//   ZARN_STOP_COUNT   a file that receives the number of calls seen when the
//                     process ends normally
//   ZARN_STOP_JOURNAL set: each write to the run journal (a file whose name
//                     ends in ".journal") counts as well
//   ZARN_STOP_PART    N: a chosen pwrite of more than N bytes writes the
//                     first half of them, then stops: a kill in the middle
//                     of a write too long to be made in one piece
//
// Counted: rename, renameat, renameat2, link, linkat, unlink, unlinkat,
// mkdir, rmdir, pwrite and pwrite64.
#undef _FORTIFY_SOURCE
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "interpose.h"

using interpose::real;

namespace
{
long callsSeen = 0;

long chosenCall()
{
    const char* at = std::getenv("ZARN_STOP_AT");
    return at != nullptr ? std::atol(at) : 0;
}

void stop()
{
    const char* number = std::getenv("ZARN_STOP_SIGNAL");
    const char* times = std::getenv("ZARN_STOP_TIMES");
    for (int raised = times != nullptr ? std::atoi(times) : 1; raised > 0; --raised)
        raise(number != nullptr ? std::atoi(number) : SIGKILL);
}

bool stopsAfter()
{
    return std::getenv("ZARN_STOP_AFTER") != nullptr;
}

// Runs the call, stopping before or after it when it is the chosen one.
template <typename Call>
auto counted(Call call) -> decltype(call())
{
    const bool chosen = ++callsSeen == chosenCall();
    if (chosen && !stopsAfter())
        stop();
    const auto result = call();
    if (chosen && stopsAfter())
        stop();
    return result;
}

// A pwrite counted like the other calls; the chosen one may be cut in two.
template <typename Offset>
ssize_t countedPwrite(const char* name, int fd, const void* buffer, size_t length, Offset offset)
{
    const auto realPwrite = real<ssize_t (*)(int, const void*, size_t, Offset)>(name);
    const char* part = std::getenv("ZARN_STOP_PART");
    if (part == nullptr || callsSeen + 1 != chosenCall() || length <= std::strtoul(part, nullptr, 10))
        return counted([&] { return realPwrite(fd, buffer, length, offset); });
    ++callsSeen;
    const size_t half = length / 2;
    const ssize_t first = realPwrite(fd, buffer, half, offset);
    stop();
    if (first != static_cast<ssize_t>(half))
        return first;
    const ssize_t rest = realPwrite(fd, static_cast<const char*>(buffer) + half, length - half,
                                    offset + static_cast<Offset>(half));
    return rest < 0 ? first : first + rest;
}

bool writesToJournal(int fd)
{
    if (std::getenv("ZARN_STOP_JOURNAL") == nullptr)
        return false;
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    static const char SUFFIX[] = ".journal";
    const size_t suffixLength = sizeof SUFFIX - 1;
    return length > static_cast<ssize_t>(suffixLength) &&
           std::memcmp(target + length - suffixLength, SUFFIX, suffixLength) == 0;
}

__attribute__((destructor)) void writeCount()
{
    const char* path = std::getenv("ZARN_STOP_COUNT");
    if (path == nullptr)
        return;
    if (FILE* file = std::fopen(path, "w"))
    {
        std::fprintf(file, "%ld\n", callsSeen);
        std::fclose(file);
    }
}
}  // namespace

extern "C" {
int rename(const char* from, const char* to)
{
    return counted([&] { return real<int (*)(const char*, const char*)>("rename")(from, to); });
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    return counted([&] {
        return real<int (*)(int, const char*, int, const char*)>("renameat")(fromDir, from, toDir, to);
    });
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags)
{
    return counted([&] {
        return real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(
            fromDir, from, toDir, to, flags);
    });
}

int link(const char* from, const char* to)
{
    return counted([&] { return real<int (*)(const char*, const char*)>("link")(from, to); });
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    return counted([&] {
        return real<int (*)(int, const char*, int, const char*, int)>("linkat")(fromDir, from, toDir,
                                                                                  to, flags);
    });
}

int unlink(const char* path)
{
    return counted([&] { return real<int (*)(const char*)>("unlink")(path); });
}

int unlinkat(int dir, const char* path, int flags)
{
    return counted([&] { return real<int (*)(int, const char*, int)>("unlinkat")(dir, path, flags); });
}

int mkdir(const char* path, mode_t mode)
{
    return counted([&] { return real<int (*)(const char*, mode_t)>("mkdir")(path, mode); });
}

int rmdir(const char* path)
{
    return counted([&] { return real<int (*)(const char*)>("rmdir")(path); });
}

ssize_t write(int fd, const void* buffer, size_t length)
{
    const auto realWrite = real<ssize_t (*)(int, const void*, size_t)>("write");
    if (!writesToJournal(fd))
        return realWrite(fd, buffer, length);
    return counted([&] { return realWrite(fd, buffer, length); });
}

ssize_t pwrite(int fd, const void* buffer, size_t length, off_t offset)
{
    return countedPwrite("pwrite", fd, buffer, length, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t length, off64_t offset)
{
    return countedPwrite("pwrite64", fd, buffer, length, offset);
}
}
