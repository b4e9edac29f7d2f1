// A whole script run: arbitrary script bytes executed by the interpreter
// against a small collection made afresh for every input, twice: keeping
// directory listings as the tool does, and listing every directory afresh.
// Both runs must leave the same tree and the same error log.
//
// Input: one selector byte, then the script. The selector's two low bits pick
// the installed collection version (3.8, 3.9, 5.0, 5.1); bit 2 marks the
// run as update 10. The script runs as update/Update05.zrn with the update
// directory as working directory, exactly as the tool runs it after its
// prompts were answered with yes.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <iostream>
#include <map>
#include <new>
#include <streambuf>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "DirCache.h"
#include "Update.h"
#include "fuzzsupport.h"
#include "myendian.h"

namespace
{
const ZARNVER installedVersions[] = {38, 39, 50, 51};
const char SCRIPT_NAME[] = "Update05.zrn";
const char ERRORS_NAME[] = "Errors05.zrn";

// Swallows the progress display.
class NullBuffer : public std::streambuf
{
 protected:
    int overflow(int c) override { return c == EOF ? 0 : c; }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

struct TuneSpec
{
    const char* magic;
    uword version;
    uword load;  // 0: the load address 0x1000 goes in front of the data
    uword init;
    uword play;
    uword songs;
    uword flags;
    ubyte relocStart;
    ubyte relocPages;
    std::size_t dataLen;
};

std::string tuneBytes(const TuneSpec& desc)
{
    const std::size_t headerLen = desc.version < 2 ? 0x76 : 0x7C;
    std::vector<ubyte> image(headerLen, 0);
    std::memcpy(&image[0], desc.magic, 4);
    writeBEword(&image[0x04], desc.version);
    writeBEword(&image[0x06], static_cast<uword>(headerLen));
    writeBEword(&image[0x08], desc.load);
    writeBEword(&image[0x0A], desc.init);
    writeBEword(&image[0x0C], desc.play);
    writeBEword(&image[0x0E], desc.songs);
    writeBEword(&image[0x10], 1);
    std::memcpy(&image[0x16], "Fuzz Tune", 9);
    std::memcpy(&image[0x36], "Fuzz Author", 11);
    std::memcpy(&image[0x56], "2024 Fuzz", 9);
    if (headerLen == 0x7C)
    {
        writeBEword(&image[0x76], desc.flags);
        image[0x78] = desc.relocStart;
        image[0x79] = desc.relocPages;
    }
    if (desc.load == 0)
    {
        image.push_back(0x00);
        image.push_back(0x10);
    }
    for (std::size_t i = 0; i < desc.dataLen; ++i)
        image.push_back(static_cast<ubyte>(i * 7 + 1));
    return std::string(image.begin(), image.end());
}

struct Entry
{
    const char* path;      // collection-relative; a trailing '/' makes a directory
    std::string contents;
};

std::vector<Entry> collectionEntries()
{
    const std::string psid1 = tuneBytes({"PSID", 1, 0x1000, 0x1000, 0x1003, 2, 0, 0, 0, 64});
    const std::string psid2 = tuneBytes({"PSID", 2, 0, 0x1000, 0x1003, 3, 0x0014, 0x20, 0x10, 300});
    const std::string psid3 = tuneBytes({"PSID", 3, 0x0FFE, 0, 0x1006, 40, 0x00D5, 0, 0, 800});
    const std::string rsid = tuneBytes({"RSID", 2, 0, 0x1000, 0, 1, 0x0004, 0, 0, 256});
    const std::string basic = tuneBytes({"RSID", 3, 0, 0, 0, 1, 0x0002, 0, 0, 128});
    const std::string musPlayer = tuneBytes({"PSID", 2, 0x1000, 0x1000, 0x1003, 1, 0x0001, 0xFF, 0, 40});
    const std::string packed = zarnfuzz::readFile(ZARN_PACKED_TUNE);
    if (packed.empty())
        zarnfuzz::fail("the packed tune " ZARN_PACKED_TUNE " cannot be read");
    return {
        {"DOCUMENTS/", ""},
        {"DOCUMENTS/zr_sids.txt", "Tune list\nrelease 5.0\n"},
        {"DOCUMENTS/Update04.zrn", "#PreviousVersion: 4.9\n#ResultingVersion: 5.0\n"},
        {"MUSICIANS/", ""},
        {"MUSICIANS/B/", ""},
        {"MUSICIANS/B/Brovant_Tav/", ""},
        {"MUSICIANS/B/Brovant_Tav/Old_Tune.sid", psid1},
        {"MUSICIANS/B/Brovant_Tav/Tune_One.sid", psid2},
        {"MUSICIANS/A/", ""},
        {"MUSICIANS/A/Artist_X/", ""},
        {"MUSICIANS/A/Artist_X/Three.sid", psid3},
        {"MUSICIANS/A/Artist_X/Real.sid", rsid},
        {"MUSICIANS/A/Artist_X/Basic.sid", basic},
        {"MUSICIANS/A/Artist_X/Packed.sid", packed},
        {"MUSICIANS/A/Artist_X/Mus_Data.sid", musPlayer},
        {"MUSICIANS/A/Artist_X/notes.txt", "not a tune\n"},
        {"MUSICIANS/A/Empty_Dir/", ""},
        {"GAMES/", ""},
        {"GAMES/S/", ""},
        {"GAMES/S/Some_Game.sid", psid2},
        {"DEMOS/", ""},
        {"update/", ""},
        {"update/New_Tune.sid", psid3},
        {"update/Replacement.sid", rsid},
        {"update/Packed_New.sid", packed},
        {"update/Extra/", ""},
        {"update/Extra/Inner.sid", psid1},
    };
}

const std::string& rootDir()
{
    static const std::string root = zarnfuzz::scratchPath("coll");
    return root;
}

void createCollection()
{
    static const std::vector<Entry> entries = collectionEntries();
    if (mkdir(rootDir().c_str(), 0777) != 0)
        zarnfuzz::fail("cannot create the collection");
    for (const Entry& entry : entries)
    {
        const std::string path = rootDir() + "/" + entry.path;
        if (path.back() == '/')
        {
            if (mkdir(path.c_str(), 0777) != 0)
                zarnfuzz::fail("cannot create a collection directory");
        }
        else
            zarnfuzz::writeFileOrDie(path, reinterpret_cast<const std::uint8_t*>(entry.contents.data()),
                                     entry.contents.size());
    }
}

// Counts the script's lines as the tool's header pass does.
int countScriptLines()
{
    updateFile.open(SCRIPT_NAME);
    int lines = 0;
    while (!updateFile.endOfFile())
    {
        updateFile.readNextLine();
        ++lines;
    }
    updateFile.close();
    return lines;
}

// Identity of a file, to tell whether the script moved or removed it.
struct FileId
{
    dev_t device = 0;
    ino_t inode = 0;
    bool exists = false;
    bool operator==(const FileId& other) const
    {
        return exists && other.exists && device == other.device && inode == other.inode;
    }
};

FileId fileIdOf(const std::string& path)
{
    FileId id;
    struct stat info;
    if (stat(path.c_str(), &info) == 0)
    {
        id.device = info.st_dev;
        id.inode = info.st_ino;
        id.exists = true;
    }
    return id;
}

// Returns the identity of the error log as the run created it. With
// keepListings the run keeps directory listings as the tool's driver has it
// do; without, every lookup lists its directory afresh.
FileId runScript(bool isUpdate10, bool keepListings, int& errorCount)
{
    const int lines = countScriptLines();
    std::ofstream errorFile;
    createErrorLog(errorFile, ERRORS_NAME);
    FUZZ_CHECK(errorFile.is_open());
    const FileId logId = fileIdOf(ERRORS_NAME);
    FUZZ_CHECK(updateFile.open(SCRIPT_NAME));
    mode = NO_MODE;

    static NullBuffer discard;
    std::streambuf* console = std::cout.rdbuf(&discard);
    if (keepListings)
        dircache::enable();
    runUpdateScript(errorFile, errorCount, lines, isUpdate10);
    dircache::disable();
    std::cout.rdbuf(console);
    errorFile.close();
    return logId;
}

// A tune save writes a temporary file ".zarntmp." + six random characters
// beside the tune and renames it. Scripts may create such names themselves;
// only those the script does not spell count as left over.
const char TEMP_PREFIX[] = ".zarntmp.";
const std::size_t TEMP_NAME_LEN = sizeof TEMP_PREFIX - 1 + 6;
std::string scriptText;
bool leftoverTempFile = false;

bool scriptSpells(const char* name)
{
    const std::size_t length = std::strlen(name);
    for (std::size_t at = 0; at + length <= scriptText.size(); ++at)
        if (strncasecmp(scriptText.c_str() + at, name, length) == 0)
            return true;
    return false;
}

int findTempFile(const char* path, const struct stat*, int, struct FTW* ftw)
{
    const char* name = path + ftw->base;
    if (std::strncmp(name, TEMP_PREFIX, sizeof TEMP_PREFIX - 1) == 0 &&
        std::strlen(name) == TEMP_NAME_LEN && !scriptSpells(name + sizeof TEMP_PREFIX - 1))
        leftoverTempFile = true;
    return 0;
}

// The run stayed inside the collection and left no half-written tune.
void checkAfterRun(int errorCount, const FileId& logId)
{
    DIR* scratch = opendir(zarnfuzz::scratchDir().c_str());
    FUZZ_CHECK(scratch != nullptr);
    while (const dirent* entry = readdir(scratch))
    {
        const char* name = entry->d_name;
        FUZZ_CHECK(std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
                   std::strcmp(name, "coll") == 0);
    }
    closedir(scratch);

    leftoverTempFile = false;
    nftw(rootDir().c_str(), findTempFile, 16, FTW_PHYS);
    FUZZ_CHECK(!leftoverTempFile);

    // Every entry is two lines: the message and the offending line. A script
    // may move or delete the log itself; only the log still in place counts.
    const std::string logPath = rootDir() + "/update/" + ERRORS_NAME;
    if (!(fileIdOf(logPath) == logId))
        return;
    const std::string log = zarnfuzz::readFile(logPath);
    std::size_t logLines = 0;
    for (char c : log)
        logLines += c == '\n';
    FUZZ_CHECK(errorCount >= 0 && logLines == 2 * static_cast<std::size_t>(errorCount));
}

// Path -> contents of every file below the collection; directories appear
// as "path/" with empty contents.
using Tree = std::map<std::string, std::string>;
Tree snapshot;

int addToSnapshot(const char* path, const struct stat* info, int type, struct FTW*)
{
    std::string relative = path + rootDir().size();
    if (type == FTW_D)
        snapshot[relative + "/"] = "";
    else if (S_ISREG(info->st_mode))
        snapshot[relative] = zarnfuzz::readFile(path);
    else
        snapshot[relative] = "(not a regular file)";
    return 0;
}

struct RunResult
{
    Tree tree;
    int errorCount = 0;
};

// One run of the script on a fresh collection; the collection is removed
// afterwards, its final state kept in the result.
RunResult runOnFreshCollection(const std::uint8_t* data, std::size_t size, bool keepListings)
{
    const bool isUpdate10 = (data[0] & 4) != 0;
    zarnfuzz::removeTree(rootDir());
    createCollection();
    const std::string updateDir = rootDir() + "/update";
    zarnfuzz::writeFileOrDie(updateDir + "/" + SCRIPT_NAME, data + 1, size - 1);
    scriptText.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (chdir(updateDir.c_str()) != 0)
        zarnfuzz::fail("cannot enter the update directory");

    RunResult result;
    const FileId logId = runScript(isUpdate10, keepListings, result.errorCount);

    if (chdir(zarnfuzz::scratchDir().c_str()) != 0)
        zarnfuzz::fail("cannot leave the update directory");
    checkAfterRun(result.errorCount, logId);
    snapshot.clear();
    nftw(rootDir().c_str(), addToSnapshot, 16, FTW_PHYS);
    result.tree.swap(snapshot);
    zarnfuzz::removeTree(rootDir());
    return result;
}

// Kept listings must answer every lookup exactly as listing afresh does:
// both runs leave the same tree and the same error log.
void checkSameOutcome(const RunResult& kept, const RunResult& fresh)
{
    if (kept.tree != fresh.tree)
    {
        auto a = kept.tree.begin();
        auto b = fresh.tree.begin();
        while (a != kept.tree.end() && b != fresh.tree.end() && *a == *b)
            ++a, ++b;
        std::fprintf(stderr, "with kept listings: %s\nlisting afresh:     %s\n",
                     a != kept.tree.end() ? a->first.c_str() : "(end)",
                     b != fresh.tree.end() ? b->first.c_str() : "(end)");
        zarnfuzz::fail("kept listings changed the outcome of the run");
    }
    FUZZ_CHECK(kept.errorCount == fresh.errorCount);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fileCopyBuffer.reset(new char[FILE_COPY_BUFFER_SIZE]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    ZARNversion_found = installedVersions[data[0] & 3];
    const RunResult kept = runOnFreshCollection(data, size, true);
    const RunResult fresh = runOnFreshCollection(data, size, false);
    checkSameOutcome(kept, fresh);
    return 0;
}
