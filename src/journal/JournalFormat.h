#ifndef JOURNALFORMAT_H
#define JOURNALFORMAT_H

// The bytes of a run journal: its header, its records and their checksums,
// and the rules every name in it must keep. doc/journal-format.md describes
// the same format for a reader of the file; this is the one place in the code
// that knows it. Writing and reading both go through encodeRecord and
// decodeRecord, which take the fields of each kind from one list
// (fieldsOf in JournalFormat.cpp).

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace journal
{
// "ZJ" and the version, a space, the seed of the checksums (16 hex digits),
// a line end.
const unsigned FORMAT_VERSION = 2;
const size_t HEADER_SIZE = 21;
// Framing of a record: length (8 hex), check of the length (4 hex), space,
// payload, space, checksum (16 hex), line end.
const size_t FRAME_HEAD = 13;
const size_t FRAME_TAIL = 18;
// No record the tool writes comes near this: a longer length is damage.
const size_t MAX_PAYLOAD = 65536;
// A header write changes at most this many bytes, all within the first ones.
const size_t MAX_WRITTEN_BYTES = 512;

// Contents of a file: its length and a 64-bit hash (XXH3) of its bytes.
struct ContentId
{
    uint64_t size = 0;
    uint64_t hash = 0;
    bool operator==(const ContentId& other) const
    {
        return size == other.size && hash == other.hash;
    }
    bool operator!=(const ContentId& other) const { return !(*this == other); }
};

// A file the run never reads: its length and last modification (whole
// seconds, which a copy to another disk keeps on every common file system).
struct StatId
{
    uint64_t size = 0;
    int64_t seconds = 0;
};

struct StartRecord
{
    std::string scriptName;  // as the tool formats it: Update47.zrn
    uint64_t scriptSize = 0;
    uint64_t scriptHash = 0;
    unsigned release = 0;    // installed collection version when the run began
    int lines = 0;
    int64_t time = 0;        // seconds since the epoch
};

// The interpreter's position after a block: everything a continued run
// needs to carry on with the next one.
struct BlockDone
{
    unsigned nextLine = 0;   // the script's line number after the block
    bool atEnd = false;      // the script is exhausted
    int mode = 0;
    int errors = 0;
    uint64_t logLength = 0;
};

// One kind letter per record.
enum RecordKind : char
{
    START = 'H',         // the first record: which run this is
    BLOCK_DONE = 'B',    // the interpreter's position after a block
    FAILED = 'F',        // the change recorded last was not made
    FINISHED = 'E',      // the end of the run
    WRITE = 'W',         // bytes written in place
    SAVE = 'S',          // a file replaced whole; the old one kept
    REWRITE = 'I',       // a file rewritten in place; a copy of the old kept
    NEW_FILE = 'N',      // a file created
    MOVE = 'V',          // a file renamed
    REMOVE = 'R',        // a file removed (into the kept folder)
    REMOVE_DIR = 'D',    // an empty directory removed
    MAKE_DIR = 'M',      // a directory created
    CREATE_LOG = 'C',    // the error log created
};

// What a removed entry was.
enum EntryType : char
{
    REGULAR_FILE = 'f',
    SYMBOLIC_LINK = 'l',
    OTHER_ENTRY = 'o',
    UNREAD_FILE = 'u',   // a regular file the run could not read
};

// Every field any record has; each kind uses some of them (fieldsOf).
struct Record
{
    char kind = 0;
    std::string path;        // a collection path (see isCollectionPath)
    std::string other;       // MOVE: the destination; SAVE, REWRITE, REMOVE: the kept name
    ContentId before;        // SAVE, REWRITE, REMOVE: the old file (= the kept one)
    ContentId after;         // SAVE, REWRITE, NEW_FILE: the new file
    StatId stat;             // MOVE: the file moved; WRITE: the file before the write
    int64_t nanoseconds = 0; // WRITE: the rest of the modification time before it
    char entryType = REGULAR_FILE;  // REMOVE
    uint64_t offset = 0;     // WRITE
    std::string oldBytes;    // WRITE
    std::string newBytes;    // WRITE
    unsigned mode = 0;       // REMOVE_DIR: permission bits
    StartRecord start;       // START
    BlockDone done;          // BLOCK_DONE
    int finishedErrors = 0;  // FINISHED
    int64_t finishedTime = 0;
};

// True for a kind letter that names a change to the tree.
bool isChange(char kind);
// True for the kinds that keep what they take out of the tree under a kept
// name: the kept names of a journal are 0, 1, 2 ... in their order.
bool keepsOldEntry(char kind);

// The identity of a removed file that could not be read: its length, and in
// place of a hash the whole seconds of its modification time (as an
// unsigned 64-bit number), both of which a rename keeps.
ContentId unreadFileId(const struct stat& info);

// A 64-bit hash of bytes (XXH3).
uint64_t hashBytes(const void* data, size_t length);
// The contents of the file open as fd, from its start to its end. False when
// it cannot be read.
bool hashDescriptor(int fd, ContentId& id);

// The header of a journal whose checksums are seeded with seed.
std::string encodeHeader(uint64_t seed);
// The version the header names (FORMAT_VERSION: a whole header of this
// version, with its seed), or 0 for bytes that are not a journal's header.
unsigned decodeHeader(const std::string& bytes, uint64_t& seed);

// The whole record (frame included) as it is written at byte offset.
std::string encodeRecord(const Record& record, uint64_t seed, uint64_t offset);

enum class FrameStatus
{
    WHOLE,    // a record; next is where the one after it begins
    CUT,      // the file ends inside the record
    DAMAGED,  // bytes that no writer of this format leaves
};
// Reads the record at offset in bytes: the frame, its checksum, its fields
// and the rules for their values. problem says what is wrong when DAMAGED.
FrameStatus decodeRecord(const std::string& bytes, size_t offset, uint64_t seed, Record& record,
                         size_t& next, std::string& problem);
// Reads the fields of a payload, bytes[at, end): the kind letter and the
// fields after it, as a whole record holds them, with the same rules.
bool decodePayload(const std::string& bytes, size_t at, size_t end, Record& record,
                   std::string& problem);

// The rule for every path a journal names in the collection: relative, "../"
// then one or more components, none of them empty, "." or "..", no NUL byte,
// no longer than a path may be, and none the journal's own folder (in either
// place it may be): the journal never names itself or what it keeps.
bool isCollectionPath(const std::string& path);
// The rule for a name in the journal's folder: a plain file name.
bool isPlainName(const std::string& name);
// The rule for a script name: UpdateNN.zrn (two or more digits, as the tool
// formats it).
bool isScriptName(const std::string& name);
}  // namespace journal

#endif
