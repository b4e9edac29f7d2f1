// The run journal's reader and the undo planner over arbitrary bytes. Every
// path a plan names, and every kept name a step would use, must keep the
// journal's name rules, and planning must change nothing.
//
// Kept names must come in sequence, so that none names an entry another
// record kept.
//
// Input: a first byte 'R' and the journal's bytes as they are; else lines of
// record payloads (a kind letter and its fields), which the target frames
// with correct checksums itself, so that the fields are reached and not only
// the checksums.
//
// The plan is made against a scratch collection that holds the files of the
// seed journals' run, a link out of it and a kept folder.
#include <cstddef>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "Journal.h"
#include "fuzzsupport.h"
#include "harness.h"

namespace
{
const char* const SCRIPT = "Update47.zrn";

void makeDir(const std::string& path)
{
    if (mkdir(path.c_str(), 0755) != 0)
        zarnfuzz::fail("cannot make a scratch folder");
}

void makeFile(const std::string& path, const std::string& contents)
{
    zarnfuzz::writeFileOrDie(path, reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size());
}

struct Scratch
{
    filelayer::FileDescriptor root;
    filelayer::FileDescriptor kept;
    zarntest::Tree tree;
};

// The collection, beside it a folder no plan may name, and a kept folder.
Scratch& scratch()
{
    static Scratch s = [] {
        const std::string base = zarnfuzz::scratchDir();
        const std::string root = base + "/collection";
        makeDir(base + "/outside");
        makeFile(base + "/outside/keep.txt", "outside");
        makeDir(root);
        for (const char* dir : {"/update", "/DOCUMENTS", "/MUSICIANS", "/MUSICIANS/A", "/MUSICIANS/B",
                                "/MUSICIANS/C", "/MUSICIANS/Empty", "/.zarnupdate", "/.zarnupdate/Update47.kept"})
            makeDir(root + dir);
        for (const char* file : {"/MUSICIANS/A/InPlace.sid", "/MUSICIANS/A/Whole.sid", "/MUSICIANS/B/two.sid",
                                 "/MUSICIANS/C/New.sid", "/update/Errors47.zrn", "/DOCUMENTS/Update47.zrn",
                                 "/.zarnupdate/Update47.kept/0", "/.zarnupdate/Update47.kept/1",
                                 "/.zarnupdate/Update47.kept/2"})
            makeFile(root + file, std::string("contents of ") + file);
        if (symlink("../../outside", (root + "/MUSICIANS/Out").c_str()) != 0 ||
            symlink("../../../outside/keep.txt", (root + "/MUSICIANS/A/Link.sid").c_str()) != 0)
            zarnfuzz::fail("cannot make a scratch link");
        Scratch made;
        made.root = filelayer::FileDescriptor(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        made.kept = filelayer::FileDescriptor(open((root + "/.zarnupdate/Update47.kept").c_str(),
                                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!made.root || !made.kept)
            zarnfuzz::fail("cannot open the scratch collection");
        made.tree = zarntest::treeOf(base);
        return made;
    }();
    return s;
}

void putHex(std::string& out, uint64_t value, int digits)
{
    static const char HEX[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += HEX[(value >> shift) & 15];
}

// A record frame around payload as a writer of the format makes it: the
// length, its check and the checksum seeded by the seed and the offset.
std::string framed(const std::string& payload, uint64_t seed, uint64_t offset)
{
    const uint64_t at = seed ^ (offset * 0x9E3779B97F4A7C15ULL);
    std::string frame;
    putHex(frame, payload.size(), 8);
    putHex(frame, XXH3_64bits_withSeed(frame.data(), 8, at) & 0xffff, 4);
    frame += ' ';
    frame += payload;
    const uint64_t checksum = XXH3_64bits_withSeed(frame.data(), frame.size(), at);
    frame += ' ';
    putHex(frame, checksum, 16);
    frame += '\n';
    return frame;
}

std::string journalOf(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (!input.empty() && input[0] == 'R')
        return input.substr(1);
    const uint64_t seed = 0x0123456789abcdefULL;
    std::string bytes = journal::encodeHeader(seed);
    size_t start = 0;
    while (start < input.size())
    {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        if (end > start)
            bytes += framed(input.substr(start, end - start), seed, bytes.size());
        start = end + 1;
    }
    return bytes;
}

// Where the folder of a collection path leads now, links followed; true when
// it does not exist.
bool leadsIntoTheCollection(const std::string& path)
{
    static const std::string root = zarnfuzz::scratchDir() + "/collection";
    const std::string below = root + "/" + path.substr(3);
    const std::string folder = below.substr(0, below.rfind('/'));
    char resolved[PATH_MAX];
    if (realpath(folder.c_str(), resolved) == nullptr)
        return true;
    const std::string found = resolved;
    return found == root || found.compare(0, root.size() + 1, root + "/") == 0;
}

void checkPath(const std::string& path)
{
    FUZZ_CHECK(journal::isCollectionPath(path));
    FUZZ_CHECK(leadsIntoTheCollection(path));
}

void checkPlan(const journal::Journal& j, const journal::UndoPlan& plan)
{
    for (const journal::Step& step : plan.steps)
    {
        FUZZ_CHECK(step.change < j.changes.size());
        const journal::Record& change = j.changes[step.change];
        checkPath(change.path);
        if (change.kind == journal::MOVE)
            checkPath(change.other);
        if (journal::keepsOldEntry(change.kind))
            FUZZ_CHECK(journal::isPlainName(change.other));
    }
    size_t leftChanges = 0;
    for (const journal::LeftChain& chain : plan.left)
    {
        FUZZ_CHECK(journal::isCollectionPath(chain.path));
        FUZZ_CHECK(chain.obstacle.empty() || journal::isCollectionPath(chain.obstacle));
        leftChanges += chain.changes;
    }
    FUZZ_CHECK(leftChanges == plan.leftChanges);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Scratch& s = scratch();
    journal::Limits limits;
    limits.modes = 20;
    const journal::Journal j = journal::parse(journalOf(data, size), SCRIPT, limits);
    if (!j.usable())
        return 0;
    FUZZ_CHECK(j.start.scriptName == SCRIPT);
    FUZZ_CHECK(j.changes.size() == j.failed.size());
    FUZZ_CHECK(j.changesDone <= j.changes.size());
    // Kept names are 0, 1, 2 ... in order: none is ever named twice.
    uint64_t kept = 0;
    for (const journal::Record& change : j.changes)
        if (journal::keepsOldEntry(change.kind))
            FUZZ_CHECK(change.other == std::to_string(kept++));
    FUZZ_CHECK(kept == j.keptNames);
    // Both plans the tool makes: a whole run, and the block a kill cut.
    checkPlan(j, journal::planUndo(j, s.root.get(), s.kept.get(), 0));
    checkPlan(j, journal::planUndo(j, s.root.get(), s.kept.get(), j.changesDone));
    FUZZ_CHECK(zarntest::treeOf(zarnfuzz::scratchDir()) == s.tree);
    return 0;
}
