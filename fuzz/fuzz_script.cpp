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
#include <iostream>
#include <streambuf>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "DirCache.h"
#include "Script.h"
#include "fuzzsupport.h"
#include "harness.h"
#include "tunebuilder.h"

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

// A tune of the fuzz collection loaded at 0x1000, with dataLen bytes of data.
TuneImage fuzzTune(const char* magic, uword version, std::size_t dataLen)
{
    TuneImage tune;
    tune.magic = magic;
    tune.version = version;
    tune.name = "Fuzz Tune";
    tune.author = "Fuzz Author";
    tune.released = "2024 Fuzz";
    tune.data.resize(dataLen);
    for (std::size_t i = 0; i < dataLen; ++i)
        tune.data[i] = static_cast<ubyte>(i * 7 + 1);
    return tune;
}

std::string bytesOf(const TuneImage& tune)
{
    const std::vector<ubyte> bytes = tune.bytes();
    return std::string(bytes.begin(), bytes.end());
}

std::string packedTune()
{
    const char* const path = ZARN_TESTDATA_DIR "/pp20/psid_tune.pp";
    const std::string packed = zarntest::fileContents(path);
    if (packed.empty())
        zarnfuzz::fail("the packed tune of the test data cannot be read");
    return packed;
}

// The small collection every input runs against: tunes of every kind, a
// packed one, a file that is no tune and an empty directory.
void fillCollection(zarntest::Collection& c)
{
    TuneImage psid1 = fuzzTune("PSID", 1, 64);
    psid1.songs = 2;
    TuneImage psid2 = fuzzTune("PSID", 2, 300);
    psid2.songs = 3;
    psid2.flags = 0x0014;
    psid2.relocStartPage = 0x20;
    psid2.relocPages = 0x10;
    psid2.withLoadAddressInData();
    TuneImage psid3 = fuzzTune("PSID", 3, 800);
    psid3.load = 0x0FFE;
    psid3.init = 0;
    psid3.play = 0x1006;
    psid3.songs = 40;
    psid3.flags = 0x00D5;
    TuneImage rsid = fuzzTune("RSID", 2, 256);
    rsid.play = 0;
    rsid.flags = 0x0004;
    rsid.withLoadAddressInData();
    TuneImage basic = fuzzTune("RSID", 3, 128);
    basic.init = 0;
    basic.play = 0;
    basic.flags = 0x0002;
    basic.withLoadAddressInData();
    TuneImage musPlayer = fuzzTune("PSID", 2, 40);
    musPlayer.flags = 0x0001;
    musPlayer.relocStartPage = 0xFF;
    static const std::string packed = packedTune();

    c.file("DOCUMENTS/zr_sids.txt", "Tune list\nrelease 5.0\n")
        .file("DOCUMENTS/Update04.zrn", "#PreviousVersion: 4.9\n#ResultingVersion: 5.0\n")
        .file("MUSICIANS/B/Brovant_Tav/Old_Tune.sid", bytesOf(psid1))
        .file("MUSICIANS/B/Brovant_Tav/Tune_One.sid", bytesOf(psid2))
        .file("MUSICIANS/A/Artist_X/Three.sid", bytesOf(psid3))
        .file("MUSICIANS/A/Artist_X/Real.sid", bytesOf(rsid))
        .file("MUSICIANS/A/Artist_X/Basic.sid", bytesOf(basic))
        .file("MUSICIANS/A/Artist_X/Packed.sid", packed)
        .file("MUSICIANS/A/Artist_X/Mus_Data.sid", bytesOf(musPlayer))
        .file("MUSICIANS/A/Artist_X/notes.txt", "not a tune\n")
        .dir("MUSICIANS/A/Empty_Dir")
        .file("GAMES/S/Some_Game.sid", bytesOf(psid2))
        .dir("DEMOS")
        .file("update/New_Tune.sid", bytesOf(psid3))
        .file("update/Replacement.sid", bytesOf(rsid))
        .file("update/Packed_New.sid", packed)
        .file("update/Extra/Inner.sid", bytesOf(psid1));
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
FileId runScript(bool isUpdate10, ZARNVER release, bool keepListings, int& errorCount)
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
    runUpdateScript(errorFile, errorCount, lines, isUpdate10, release);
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

bool scriptSpells(const std::string& scriptText, const char* name)
{
    const std::size_t length = std::strlen(name);
    for (std::size_t at = 0; at + length <= scriptText.size(); ++at)
        if (strncasecmp(scriptText.c_str() + at, name, length) == 0)
            return true;
    return false;
}

bool isLeftoverTempFile(const std::string& path, const std::string& scriptText)
{
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.compare(0, sizeof TEMP_PREFIX - 1, TEMP_PREFIX) == 0 && name.size() == TEMP_NAME_LEN &&
           !scriptSpells(scriptText, name.c_str() + sizeof TEMP_PREFIX - 1);
}

// Nothing beside the collection's main directory: the run stayed inside it.
void checkStayedInside(const zarntest::Collection& c)
{
    const std::string base = c.root().substr(0, c.root().rfind('/'));
    const std::string mainDir = c.root().substr(base.size() + 1);
    DIR* dir = opendir(base.c_str());
    FUZZ_CHECK(dir != nullptr);
    while (const dirent* entry = readdir(dir))
    {
        const char* name = entry->d_name;
        FUZZ_CHECK(std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || name == mainDir);
    }
    closedir(dir);
}

// The run stayed inside the collection, left no half-written tune and logged
// two lines per counted error.
void checkAfterRun(const zarntest::Collection& c, const zarntest::Tree& tree,
                   const std::string& scriptText, int errorCount, const FileId& logId)
{
    checkStayedInside(c);
    for (const auto& entry : tree)
        FUZZ_CHECK(!isLeftoverTempFile(entry.first, scriptText));

    // A script may move or delete the log itself; only the log still in
    // place counts.
    const std::string logPath = c.abs(std::string("update/") + ERRORS_NAME);
    if (!(fileIdOf(logPath) == logId))
        return;
    const std::string log = zarntest::fileContents(logPath);
    std::size_t logLines = 0;
    for (char ch : log)
        logLines += ch == '\n';
    FUZZ_CHECK(errorCount >= 0 && logLines == 2 * static_cast<std::size_t>(errorCount));
}

struct RunResult
{
    zarntest::Tree tree;
    int errorCount = 0;
};

// One run of the script on a fresh collection, which goes again afterwards;
// its final state is kept in the result.
RunResult runOnFreshCollection(const std::uint8_t* data, std::size_t size, bool keepListings)
{
    const bool isUpdate10 = (data[0] & 4) != 0;
    const ZARNVER release = installedVersions[data[0] & 3];
    const std::string scriptText(reinterpret_cast<const char*>(data) + 1, size - 1);
    zarntest::Collection c;
    fillCollection(c);
    c.file(std::string("update/") + SCRIPT_NAME, scriptText);
    if (chdir(c.abs("update").c_str()) != 0)
        zarnfuzz::fail("cannot enter the update directory");

    RunResult result;
    const FileId logId = runScript(isUpdate10, release, keepListings, result.errorCount);

    if (chdir(zarnfuzz::scratchDir().c_str()) != 0)
        zarnfuzz::fail("cannot leave the update directory");
    result.tree = c.tree();
    checkAfterRun(c, result.tree, scriptText, result.errorCount, logId);
    return result;
}

// Kept listings must answer every lookup exactly as listing afresh does:
// both runs leave the same tree and the same error log.
void checkSameOutcome(const RunResult& kept, const RunResult& fresh)
{
    const std::string difference = zarntest::firstDifference(kept.tree, fresh.tree);
    if (!difference.empty())
    {
        std::fprintf(stderr, "kept listings ~ listing afresh: %s\n", difference.c_str());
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
    const RunResult kept = runOnFreshCollection(data, size, true);
    const RunResult fresh = runOnFreshCollection(data, size, false);
    checkSameOutcome(kept, fresh);
    return 0;
}
