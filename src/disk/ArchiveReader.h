#ifndef ARCHIVEREADER_H
#define ARCHIVEREADER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Reading an update archive (zip, 7z, tar with any compression, ...), entry
// by entry. The one module that knows the archive library: a build without
// it (CMake option ZARN_WITH_ARCHIVES=OFF) compiles ArchiveReaderNone.cpp in
// its place, whose reader opens nothing.
//
// Errors: open, next and read report failure by their results and leave
// what went wrong, in words, in problem(); nothing here prints or exits.
// The reader only reads: what an entry's name may be, and where its data
// may go, is the caller's to decide.
namespace archivereader
{
// Whether this build reads archives at all.
bool supported();

enum class EntryType
{
    FILE,
    DIRECTORY,
    OTHER,  // a link, a device, a FIFO, a socket: kind says which
};

struct Entry
{
    std::string name;  // as the archive spells it
    EntryType type = EntryType::OTHER;
    std::string kind;  // for OTHER: "a symbolic link", "a hard link", ...
    bool executable = false;
    bool hasModified = false;
    int64_t modifiedSeconds = 0;
};

enum class Next
{
    ENTRY,
    END,
    FAILED,
};

class Reader
{
 public:
    Reader();
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Opens the regular file path (never waiting on a FIFO or a device);
    // the format and the compression are recognised from its contents.
    bool open(const char* path);
    Next next(Entry& entry);
    // Reads the current entry's data: the number of bytes read, 0 at its
    // end, -1 on an error (a damaged or truncated archive).
    long long read(void* buffer, size_t length);
    // Bytes of the archive file consumed so far.
    uint64_t consumed() const;
    // The archive file's size.
    uint64_t fileSize() const;
    const std::string& problem() const { return what; }

 private:
    struct State;
    std::unique_ptr<State> state;
    std::string what;
};
}  // namespace archivereader

#endif
