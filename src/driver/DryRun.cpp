/*
 * Keeps the dry run's error log in an anonymous in-memory file, so the script's code writes it
 * through an ordinary stream as it would the real log. openLog creates that file, seeds it for a
 * continued run with the interrupted run's log up to its stop point, and opens the caller's stream
 * on it. finish must come after it: it closes the stream, reads the memory file back, and prints
 * the log, the optional change list, the overlay's summary, the assumptions and the verdict before
 * exiting. The two share logFd.
 */
#include "DryRun.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "FileLayer.h"
#include "Overlay.h"
#include "Update.h"

namespace dryrun
{
namespace
{
// The memory file shared by openLog and finish; -1 until openLog runs.
int logFd = -1;

// The interrupted run's log up to where the continued run goes on.
void copyLogStart(const char* errorsFileName, uint64_t length)
{
    struct stat info;
    const filelayer::FileDescriptor old = filelayer::openForReading(errorsFileName, info);
    std::string bytes;
    // A missing or unreadable old log leaves the memory file empty and is not reported.
    if (old && filelayer::readWholeFile(old.get(), bytes, UINT64_MAX))
    {
        // Keeps only the stopped run's part: a 5000-byte log with a logLength of 3200 keeps its
        // first 3200 bytes, and a shorter log is kept whole.
        bytes.resize(std::min<uint64_t>(bytes.size(), length));
        filelayer::writeAllAt(logFd, bytes.data(), bytes.size(), 0);
    }
}

void printSummary()
{
    const overlay::Summary& s = overlay::summary();
    const std::pair<const char*, uint64_t> rows[] = {
        {"tunes edited in place", s.headersWritten},
        {"files written whole (data moved)", s.rewritten},
        {"files created", s.created},
        {"files deleted", s.removed},
        {"files moved", s.moved},
        {"folders made", s.dirsMade},
        {"folders removed", s.dirsRemoved},
        {"bytes written", s.bytes},
    };
    // The longest label sets the column, and each value starts one space past it: "files moved"
    // (11 characters) beside the 32-character "files written whole (data moved)" gets 32 - 11 + 1
    // = 22 spaces after its colon.
    size_t width = 0;
    for (const auto& row : rows)
        width = std::max(width, std::strlen(row.first));
    std::cout << "Changes the update would make:\n";
    for (const auto& row : rows)
        std::cout << "  " << row.first << ":" << std::string(width - std::strlen(row.first) + 1, ' ')
                  << row.second << "\n";
    std::cout << "\n";
}

// What only the device can tell, and the model takes for granted.
void printAssumptions()
{
    std::cout << "Assumed, as only the device can tell: every write succeeds (no full disk,\n"
              << "quota or I/O error), and a new name comes after the names that equal it\n"
              << "but for case.\n\n";
}
}  // namespace

void openLog(std::ofstream& errorFile, const char* errorsFileName, const JournalDecision& journal)
{
    logFd = memfd_create("zarnupdate-errors", 0);
    if (logFd < 0)
    {
        std::cerr << "Error: No memory for the dry run's error log." << std::endl;
        myExit(-1);
    }
    if (journal.continuing)
    {
        copyLogStart(errorsFileName, journal.from.logLength);
        std::cout << "Dry run: the interrupted run of this script would go on from line "
                  << journal.from.nextLine << ",\nafter taking back " << journal.takenBack
                  << (journal.takenBack == 1 ? " change" : " changes")
                  << " of the block it stopped in (not counted below).\n\n";
    }
    // Reopens the memory file through its /proc path as a file stream. Opening with in as well as
    // out keeps the copied start, which out alone would truncate.
    errorFile.open("/proc/self/fd/" + std::to_string(logFd),
                   std::ios::out | std::ios::in | std::ios::binary);
    // New entries go after the copied start of the interrupted run's log.
    errorFile.seekp(0, std::ios::end);
    if (!errorFile.is_open())
    {
        std::cerr << "Error: Could not open the dry run's error log." << std::endl;
        myExit(-1);
    }
}

void finish(std::ofstream& errorFile, int errorCount, const char* errorsFileName, bool quiet,
            const ChangeList* changes)
{
    // Closing flushes the stream's buffered entries into the memory file before it is read back.
    errorFile.close();
    std::string log;
    filelayer::readWholeFile(logFd, log, UINT64_MAX);
    if (!quiet)
        std::cout << "Dry run: nothing was changed.\n\n";
    // A quiet run with an empty log prints nothing here.
    if (log.empty() && !quiet)
        std::cout << "The update would write no error log.\n\n";
    else if (!log.empty())
        std::cout << "The error log the update would write (" << errorsFileName << "):\n"
                  << log << "\n";
    // The change list is printed in quiet runs too.
    if (changes != nullptr)
        changes->print(std::cout, "What the update would change, in script order:");
    if (!quiet)
    {
        printSummary();
        printAssumptions();
    }
    if (errorCount == 0)
        std::cout << "Dry run: the update would succeed." << std::endl;
    else
        std::cout << "Dry run: the update would log " << errorCount
                  << (errorCount == 1 ? " error." : " errors.") << std::endl;
    myExit(errorCount == 0 ? 0 : 1);
}
}  // namespace dryrun
