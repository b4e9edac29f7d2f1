// Where the error log may be written, and what a failed write kept out of it.
#include "ErrorLog.h"

#include <cstring>
#include <iostream>
#include <sys/stat.h>

#include "FileLayer.h"
#include "Script.h"
#include "Update.h"

namespace
{
// Gives a phrase for the file-type bits of a mode; character and block devices share one.
const char* kindOf(mode_t type)
{
    switch (type)
    {
        case S_IFLNK: return "a symbolic link";
        case S_IFIFO: return "a FIFO";
        case S_IFCHR:
        case S_IFBLK: return "a device";
        case S_IFDIR: return "a directory";
        case S_IFSOCK: return "a socket";
        default: return "something else";
    }
}

// A link, a FIFO or a device in the log's place would lead its writes
// elsewhere (a file outside the collection, a reader that never comes).
[[noreturn]] void refuseNonFile(const char* errorsFileName, mode_t type)
{
    std::cerr << "Error: The error log ``" << errorsFileName << "'' is " << kindOf(type)
              << ", not a file.\n"
              << "Nothing was changed. The log is written to a file of its own only: remove\n``"
              << errorsFileName << "'' from the folder the tool runs in, and start again." << std::endl;
    // Exits with -1, which the header gives as status 255, before anything is changed.
    myExit(-1);
}
}  // namespace

void refuseErrorLog(const char* errorsFileName, int error)
{
    std::cerr << "Error: Could not create the error log ``" << errorsFileName << "'' ("
              << std::strerror(error) << ").\n"
              << "Nothing was changed. The log is written in the folder the tool runs in: the user\n"
              << "running it needs write access there (and to the log, when there is one)." << std::endl;
    myExit(-1);
}

void refuseUnusableErrorLog(const char* errorsFileName, bool madeAnew)
{
    // Type 0 means nothing is at the name; a regular file passes on to the permission test.
    const mode_t type = filelayer::entryTypeAt(errorsFileName);
    if (type != 0 && type != S_IFREG)
        refuseNonFile(errorsFileName, type);
    // Nothing there, or a log to be made anew, is tested by creating one; an existing regular log
    // written in place (madeAnew false) is tested by writing it.
    const int error = type == 0 || madeAnew ? filelayer::probeCreate(errorsFileName)
                                            : filelayer::probeWrite(errorsFileName);
    if (error != 0)
        refuseErrorLog(errorsFileName, error);
}

std::string errorLogNameOf(const std::string& scriptName)
{
    // Replaces the first six characters with "Errors": "Update47.zrn" gives "Errors47.zrn", and a
    // name of six characters or fewer gives an empty name.
    const size_t prefix = std::strlen("Update");
    return scriptName.size() > prefix ? "Errors" + scriptName.substr(prefix) : std::string();
}

void reportUnloggedEntries(const char* errorsFileName, int errorCount)
{
    const UnloggedEntries& lost = unloggedEntries();
    // Every entry reached the log, so nothing is printed.
    if (lost.count == 0)
        return;
    std::cerr << "\nError: Could not write the error log ``" << errorsFileName << "'' ("
              << std::strerror(lost.error) << "):\n"
              << lost.count << " of the " << errorCount << " entries did not reach it. They are:\n"
              << lost.text << std::flush;
}
