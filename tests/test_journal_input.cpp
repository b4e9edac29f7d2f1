// The run journal as input: a journal a kill cut short is continued and
// taken back; any other change to its bytes, and any record that breaks the
// rules for names and values even with a correct checksum, makes every start
// refuse before it changes anything.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Journal.h"
#include "harness.h"
#include "journal_collection.h"

using namespace zarntest;

namespace
{
const std::string JOURNAL = ".zarnupdate/Update47.journal";
const std::string DAMAGED = "Error: The run journal ``../.zarnupdate/Update47.journal'' is damaged: ";
const std::string CONTINUE_ANSWERS = "y\ny\ny\n";

// Where each whole record of journal bytes begins and how long it is.
struct Frame
{
    size_t offset;
    size_t size;
};

std::vector<Frame> framesOf(const std::string& bytes)
{
    std::vector<Frame> frames;
    size_t at = journal::HEADER_SIZE;
    while (at + journal::FRAME_HEAD <= bytes.size())
    {
        const size_t length = std::stoul(bytes.substr(at, 8), nullptr, 16);
        const size_t size = journal::FRAME_HEAD + length + journal::FRAME_TAIL;
        if (at + size > bytes.size())
            break;
        frames.push_back({at, size});
        at += size;
    }
    return frames;
}

uint64_t seedOf(const std::string& bytes)
{
    uint64_t seed = 0;
    journal::decodeHeader(bytes, seed);
    return seed;
}

journal::Journal parsed(const std::string& bytes)
{
    journal::Limits limits;
    limits.modes = 20;
    return journal::parse(bytes, "Update47.zrn", limits);
}

// --- Damaged journals ------------------------------------------------------

// A collection after a run, to copy for each case.
struct Base
{
    const char* name;
    std::function<void(Collection&)> make;
};

const Base BASES[] = {
    // Its script stays in update/: a start meets the journal of that script.
    {"FinishedWithAnError", [](Collection& c) {
         buildJournalCollection(c, true);
         c.run("y\n");
     }},
    // Its script was put away: a start finds none.
    {"FinishedWithoutErrors", [](Collection& c) {
         buildJournalCollection(c, false);
         c.run("y\n");
     }},
    {"Interrupted", [](Collection& c) {
         buildJournalCollection(c, true);
         c.run("y\n", stoppedAt(journalChangeCount(true) / 2, SIGKILL, true));
     }},
};

// Journal bytes made from the base's, and the first record a reader must
// find bad (1 is the start record) with where it begins.
struct Damage
{
    std::string name;
    std::string bytes;
    size_t record;
    size_t offset;
    // Only a start that would go on with the run checks it (against the
    // error log it would append to); --undo does not need it.
    bool startOnly = false;
};

std::string withByteChanged(const std::string& bytes, size_t at)
{
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    return changed;
}

// Records with a correct checksum that break a rule for a name or a value;
// each goes after the last whole change or block record of the base.
std::vector<std::pair<std::string, journal::Record>> ruleBreakers(const Collection& base,
                                                                  const journal::Journal& j)
{
    using journal::Record;
    auto change = [](char kind, const std::string& path, const std::string& other = "") {
        Record r;
        r.kind = kind;
        r.path = path;
        r.other = other;
        r.entryType = journal::REGULAR_FILE;
        if (kind == journal::WRITE)
        {
            r.offset = 22;
            r.stat.size = 200;
            r.oldBytes = "old";
            r.newBytes = "new";
        }
        return r;
    };
    auto done = [](unsigned nextLine, int mode, int errors, uint64_t logLength) {
        Record r;
        r.kind = journal::BLOCK_DONE;
        r.done.nextLine = nextLine;
        r.done.mode = mode;
        r.done.errors = errors;
        r.done.logLength = logLength;
        return r;
    };
    const journal::BlockDone& last = j.lastDone;
    const unsigned lines = static_cast<unsigned>(j.start.lines);
    const std::string nextKept = std::to_string(j.keptNames);
    return {
        {"AnAbsolutePath", change(journal::NEW_FILE, base.abs("MUSICIANS/A/InPlace.sid"))},
        {"APathOutside", change(journal::REMOVE, "../../outside/x", "9")},
        {"AMoveOutside", change(journal::MOVE, "../MUSICIANS/A/InPlace.sid", "../../outside/x")},
        {"AnEmptyComponent", change(journal::MAKE_DIR, "../MUSICIANS//X")},
        {"AnEmptyLastComponent", change(journal::WRITE, "../MUSICIANS/A/")},
        {"TheRootItself", change(journal::REMOVE_DIR, "../")},
        {"ADotComponent", change(journal::REMOVE_DIR, "../MUSICIANS/./Empty")},
        {"ADotDotComponent", change(journal::CREATE_LOG, "../MUSICIANS/../../outside/log")},
        {"AnEmbeddedNul", change(journal::NEW_FILE, std::string("../MUSICIANS/A/InPlace.sid\0../../..", 35))},
        {"TheJournalItself", change(journal::NEW_FILE, "../.zarnupdate/Update47.journal")},
        {"AKeptFileOfTheJournal", change(journal::REMOVE, "../.zarnupdate/Update47.kept/0", nextKept)},
        {"TheLegacyFolder", change(journal::MAKE_DIR, "../update/.zarnupdate")},
        {"TheJournalFolderInOtherLetters", change(journal::CREATE_LOG, "../.ZarnUpdate./Update47.journal")},
        {"AMoveIntoTheJournalFolder", change(journal::MOVE, "../MUSICIANS/A/InPlace.sid", "../.zarnupdate/x")},
        {"AKeptNameWithASlash", change(journal::REMOVE, "../MUSICIANS/A/InPlace.sid", "../x")},
        {"AKeptNameFarAhead", change(journal::REMOVE, "../MUSICIANS/A/InPlace.sid", "18446744073709551614")},
        {"AKeptNameUsedBefore", change(journal::SAVE, "../MUSICIANS/A/InPlace.sid", "0")},
        {"AKeptNameWithALeadingZero", change(journal::REWRITE, "../MUSICIANS/A/InPlace.sid", "0" + nextKept)},
        {"AKeptNameDotDot", change(journal::SAVE, "../MUSICIANS/A/InPlace.sid", "..")},
        {"AnEmptyKeptName", change(journal::REWRITE, "../MUSICIANS/A/InPlace.sid", "")},
        {"ALineBeyondTheScript", done(lines + 1, last.mode, last.errors, last.logLength)},
        {"ALineOutOfRange", done(4294967295u, last.mode, last.errors, last.logLength)},
        {"AModeThatDoesNotExist", done(last.nextLine, 20, last.errors, last.logLength)},
        {"TooManyErrors", done(last.nextLine, last.mode, 1000000, last.logLength)},
        {"ALineGoingBack", done(0, last.mode, last.errors, last.logLength)},
        {"ALogLengthBeyondTheLog", done(last.nextLine, last.mode, last.errors, 1000000000000ULL)},
    };
}

std::vector<std::pair<std::string, std::string>> badScriptNames()
{
    return {{"AScriptNameOutside", "../../../outside/victims.zrn"},
            {"AnotherScriptsName", "Update48.zrn"},
            {"AScriptNameOfOneDigit", "Update4.zrn"},
            {"AScriptNameInLowerCase", "update47.zrn"}};
}

std::vector<Damage> damagesOf(const Collection& base, const std::string& bytes,
                              const std::string& foreign)
{
    std::vector<Damage> damages;
    const std::vector<Frame> frames = framesOf(bytes);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        // Bytes across the frame: its length, checksums, fields, line end.
        const Frame& f = frames[i];
        const size_t at = f.offset + (i * 37 + 3) % f.size;
        damages.push_back({"ByteOf" + std::to_string(i + 1), withByteChanged(bytes, at), i + 1, f.offset});
    }
    for (size_t i = 1; i + 1 < frames.size(); i += 3)
    {
        const Frame& a = frames[i];
        const Frame& b = frames[i + 1];
        const std::string first = bytes.substr(a.offset, a.size);
        const std::string second = bytes.substr(b.offset, b.size);
        damages.push_back({"Swapped" + std::to_string(i + 1),
                           bytes.substr(0, a.offset) + second + first + bytes.substr(b.offset + b.size),
                           i + 1, a.offset});
        damages.push_back({"Repeated" + std::to_string(i + 1),
                           bytes.substr(0, b.offset) + first + bytes.substr(b.offset), i + 2, b.offset});
    }
    // A record of another run's journal in the place it had there.
    const std::vector<Frame> theirs = framesOf(foreign);
    for (size_t i = 1; i < frames.size() && i < theirs.size(); i += 4)
    {
        if (theirs[i].offset != frames[i].offset)
            continue;
        damages.push_back({"Foreign" + std::to_string(i + 1),
                           bytes.substr(0, frames[i].offset) + foreign.substr(theirs[i].offset, theirs[i].size) +
                               bytes.substr(frames[i].offset + frames[i].size),
                           i + 1, frames[i].offset});
    }
    // Crafted records: a finished journal loses its last record first.
    const uint64_t seed = seedOf(bytes);
    const journal::Journal whole = parsed(bytes);
    const std::string prefix =
        whole.finished ? bytes.substr(0, frames.back().offset) : bytes.substr(0, frames.back().offset + frames.back().size);
    const size_t count = framesOf(prefix).size();
    for (const auto& breaker : ruleBreakers(base, parsed(prefix)))
        damages.push_back({breaker.first, prefix + journal::encodeRecord(breaker.second, seed, prefix.size()),
                           count + 1, prefix.size()});
    // Within what its errors allow, but longer than the log is.
    const journal::Journal cut = parsed(prefix);
    journal::Record longer;
    longer.kind = journal::BLOCK_DONE;
    longer.done = cut.lastDone;
    longer.done.logLength = fileContents(base.abs("update/Errors47.zrn")).size() + 1;
    if (longer.done.errors > 0)
        damages.push_back({"ALogLongerThanTheLog", prefix + journal::encodeRecord(longer, seed, prefix.size()),
                           count + 1, prefix.size(), true});
    for (const auto& name : badScriptNames())
    {
        journal::Record start;
        start.kind = journal::START;
        start.start = whole.start;
        start.start.scriptName = name.second;
        const std::string header = bytes.substr(0, journal::HEADER_SIZE);
        damages.push_back({name.first, header + journal::encodeRecord(start, seed, header.size()), 1,
                           journal::HEADER_SIZE});
    }
    return damages;
}

void PrintTo(const Base& base, std::ostream* out)
{
    *out << base.name;
}

class DamagedJournal : public ::testing::TestWithParam<Base>
{
};
}  // namespace

// Every start that reads the journal refuses it, naming the first bad
// record, and leaves the tree, the journal and its kept files as they are.
TEST_P(DamagedJournal, IsRefusedByEveryStartWithNothingChanged)
{
    Collection base;
    GetParam().make(base);
    const std::string bytes = fileContents(base.abs(JOURNAL));
    ASSERT_TRUE(parsed(bytes).usable());
    Collection other;
    GetParam().make(other);
    const std::string foreign = fileContents(other.abs(JOURNAL));

    for (const Damage& damage : damagesOf(base, bytes, foreign))
    {
        SCOPED_TRACE(damage.name);
        Collection c;
        copyCollection(base, c);
        writeBytes(c.abs(JOURNAL), damage.bytes);
        const Tree before = c.treeWithJournal();
        const std::string named = DAMAGED + "record " + std::to_string(damage.record) + " (at byte " +
                                  std::to_string(damage.offset) + "): ";
        for (const RunOptions& start : {withArguments({"--undo", "--yes"}), withArguments({})})
        {
            if (damage.startOnly && !start.arguments.empty())
                continue;
            const RunResult r = c.run(CONTINUE_ANSWERS, start);
            EXPECT_EQ(r.status, 255);
            EXPECT_TRUE(contains(r.err, named)) << r.err;
            EXPECT_EQ(firstDifference(c.treeWithJournal(), before), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, DamagedJournal, ::testing::ValuesIn(BASES),
                         [](const ::testing::TestParamInfo<Base>& info) { return info.param.name; });

// --- Cut journals ------------------------------------------------------------

// A kill lands between two writes to the journal, or inside one: each write
// is cut at every record boundary in it and in the middle of each record.
// Continuing gives the tree of a run never interrupted, and undo, right
// after the kill or after continuing, gives back the tree from before.
TEST(CutJournal, IsContinuedAndTakenBackAsAfterAKill)
{
    const long changes = journalChangeCount(true);
    Collection plain;
    buildJournalCollection(plain, true);
    const Tree before = plain.treeWithJournal();
    plain.run("y\n");
    const Tree uninterrupted = plain.tree();

    // Runs differ in the widths of some numbers: writes are told apart by
    // the records they add.
    size_t lastCount = 0;
    int cuts = 0;
    for (long at = 1; at <= changes; ++at)
    {
        Collection killed;
        buildJournalCollection(killed, true);
        ASSERT_EQ(killed.run("y\n", stoppedAt(at, SIGKILL, true)).status, -1);
        const std::string bytes = fileContents(killed.abs(JOURNAL));
        const std::vector<Frame> frames = framesOf(bytes);
        const size_t seen = lastCount;
        lastCount = frames.size();
        if (frames.size() <= seen)
            continue;  // the call was a change to the tree, not a journal write
        std::vector<size_t> cutsAt = {seen == 0 ? 0 : frames[seen].offset};
        for (size_t i = seen; i < frames.size(); ++i)
        {
            const Frame& f = frames[i];
            cutsAt.insert(cutsAt.end(), {f.offset + f.size / 2, f.offset + f.size - 1, f.offset + f.size});
        }
        for (const size_t cut : cutsAt)
        {
            SCOPED_TRACE("write at call " + std::to_string(at) + " cut at byte " + std::to_string(cut));
            ++cuts;
            Collection c;
            copyCollection(killed, c);
            writeBytes(c.abs(JOURNAL), bytes.substr(0, cut));
            Collection u;
            copyCollection(c, u);

            const RunResult undo = u.run("", withArguments({"--undo", "--yes"}));
            if (!contains(undo.err, "There is no run to take back"))
            {
                EXPECT_EQ(undo.status, 0) << undo.err;
            }
            EXPECT_EQ(firstDifference(u.treeWithJournal(), before), "");

            const RunResult next = c.run(CONTINUE_ANSWERS);
            EXPECT_EQ(next.status, 255) << next.err;
            EXPECT_FALSE(contains(next.err, "Error: The run journal")) << next.err;
            EXPECT_EQ(firstDifference(c.tree(), uninterrupted), "");
            EXPECT_EQ(c.run("", withArguments({"--undo", "--yes"})).status, 0);
            EXPECT_EQ(firstDifference(c.treeWithJournal(), before), "");
        }
    }
    EXPECT_GT(cuts, 20);
}

// --- Symbolic links ------------------------------------------------------------

namespace
{
enum class Linked
{
    JOURNAL_FOLDER,
    KEPT_FOLDER,
    KEPT_ENTRY,
};

enum class Outcome
{
    REFUSED,        // the start is refused, naming the link; nothing changes
    LEFT_AS_FOUND,  // undo leaves the tune whose kept file it was, and names it
    KEPT,           // a kept folder without a journal: the run refuses, naming its files
};

struct LinkCase
{
    const char* name;
    Linked linked;
    bool beforeUndo;  // else before a run
    Outcome outcome;
};

void PrintTo(const LinkCase& linkCase, std::ostream* out)
{
    *out << linkCase.name;
}

const LinkCase LINK_CASES[] = {
    {"JournalFolderBeforeARun", Linked::JOURNAL_FOLDER, false, Outcome::REFUSED},
    {"KeptFolderBeforeARun", Linked::KEPT_FOLDER, false, Outcome::REFUSED},
    {"KeptEntryBeforeARun", Linked::KEPT_ENTRY, false, Outcome::KEPT},
    {"JournalFolderBeforeUndo", Linked::JOURNAL_FOLDER, true, Outcome::REFUSED},
    {"KeptFolderBeforeUndo", Linked::KEPT_FOLDER, true, Outcome::REFUSED},
    {"KeptEntryBeforeUndo", Linked::KEPT_ENTRY, true, Outcome::LEFT_AS_FOUND},
};

const std::string KEPT = ".zarnupdate/Update47.kept";
// The whole save of Whole.sid is the run's first kept file.
const std::string FIRST_KEPT = KEPT + "/0";

void moveOrFail(const std::string& from, const std::string& to)
{
    ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0) << from;
}

void linkOrFail(const std::string& target, const std::string& link)
{
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

void giveToNobody(const std::string& path)
{
    ASSERT_EQ(std::system(("chown -R " + std::to_string(NOBODY_ID) + ":" + std::to_string(NOBODY_ID) +
                           " '" + path + "'")
                              .c_str()),
              0);
}

class LinkedJournalPart : public ::testing::TestWithParam<LinkCase>
{
};
}  // namespace

// The journal's folder, its kept folder or a kept file replaced by a link
// to a folder (or file) beside the collection: nothing there is written,
// removed or taken into the collection. A linked folder is refused before
// anything changes; a kept file that is a link is not restored (its tune is
// left as found and named), and one found before a run, with no journal, is
// named and left, and the run refused.
TEST_P(LinkedJournalPart, LeadsNothingOutOfTheCollection)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to run the tool as user 65534";
    const LinkCase& param = GetParam();
    Collection c;
    buildJournalCollection(c, false);
    const std::string sentinel = c.outside("sentinel");
    ASSERT_EQ(mkdir(sentinel.c_str(), 0755), 0);
    writeBytes(sentinel + "/keep.txt", "beside the collection");
    giveToNobody(c.root());
    giveToNobody(sentinel);
    RunOptions asNobody;
    asNobody.asUser = NOBODY_ID;
    const Tree beforeRun = c.tree();

    if (param.beforeUndo)
    {
        ASSERT_EQ(c.run("y\n", asNobody).status, 0);
        switch (param.linked)
        {
            case Linked::JOURNAL_FOLDER:
                moveOrFail(c.abs(".zarnupdate"), sentinel + "/journal");
                linkOrFail(sentinel + "/journal", c.abs(".zarnupdate"));
                break;
            case Linked::KEPT_FOLDER:
                moveOrFail(c.abs(KEPT), sentinel + "/kept");
                linkOrFail(sentinel + "/kept", c.abs(KEPT));
                break;
            case Linked::KEPT_ENTRY:
                moveOrFail(c.abs(FIRST_KEPT), sentinel + "/0");
                linkOrFail(sentinel + "/0", c.abs(FIRST_KEPT));
                break;
        }
    }
    else
    {
        if (param.linked != Linked::JOURNAL_FOLDER)
        {
            ASSERT_EQ(mkdir(c.abs(".zarnupdate").c_str(), 0700), 0);
        }
        if (param.linked == Linked::KEPT_ENTRY)
        {
            ASSERT_EQ(mkdir(c.abs(KEPT).c_str(), 0700), 0);
        }
        const std::string link = param.linked == Linked::JOURNAL_FOLDER ? ".zarnupdate"
                                 : param.linked == Linked::KEPT_FOLDER  ? KEPT
                                                                        : FIRST_KEPT;
        linkOrFail(param.linked == Linked::KEPT_ENTRY ? sentinel + "/keep.txt" : sentinel, c.abs(link));
        giveToNobody(c.abs(".zarnupdate"));
        ASSERT_EQ(lchown(c.abs(link).c_str(), NOBODY_ID, NOBODY_ID), 0);
    }
    const Tree sentinelBefore = treeOf(sentinel);
    const Tree before = c.treeWithJournal();

    RunOptions options = asNobody;
    if (param.beforeUndo)
        options.arguments = {"--undo", "--yes"};
    const RunResult r = c.run("y\n", options);
    EXPECT_EQ(firstDifference(treeOf(sentinel), sentinelBefore), "");
    switch (param.outcome)
    {
        case Outcome::REFUSED:
            EXPECT_EQ(r.status, 255) << r.out << r.err;
            EXPECT_TRUE(contains(r.err, "is a symbolic link")) << r.err;
            EXPECT_EQ(firstDifference(c.treeWithJournal(), before), "");
            break;
        case Outcome::LEFT_AS_FOUND:
        {
            EXPECT_EQ(r.status, 255) << r.out << r.err;
            EXPECT_TRUE(contains(r.err, "``../MUSICIANS/A/Whole.sid''")) << r.err;
            Tree expected = beforeRun;
            expected["MUSICIANS/A/Whole.sid"] = before.at("MUSICIANS/A/Whole.sid");
            EXPECT_EQ(firstDifference(c.tree(), expected), "");
            struct stat info;
            EXPECT_EQ(lstat(c.abs(FIRST_KEPT).c_str(), &info), 0);
            EXPECT_TRUE(S_ISLNK(info.st_mode));
            break;
        }
        case Outcome::KEPT:
            EXPECT_EQ(r.status, 255) << r.out << r.err;
            EXPECT_TRUE(contains(r.err, "  ``../.zarnupdate/Update47.kept/0''\n")) << r.err;
            EXPECT_EQ(firstDifference(c.treeWithJournal(), before), "");
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Links, LinkedJournalPart, ::testing::ValuesIn(LINK_CASES),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

// A folder of the collection replaced by a link out of it after the run:
// nothing of it is taken back, and nothing kept for it is given up, so that
// once the folder is back an undo gives back the tree from before.
TEST(LinkedCollectionFolder, IsLeftAndTakenBackOnceItIsBack)
{
    Collection c;
    buildJournalCollection(c, false);
    const Tree before = c.treeWithJournal();
    ASSERT_EQ(c.run("y\n").status, 0);
    const std::string away = c.outside("A");
    moveOrFail(c.abs("MUSICIANS/A"), away);
    linkOrFail(away, c.abs("MUSICIANS/A"));
    const Tree awayBefore = treeOf(away);

    const RunResult left = c.run("", withArguments({"--undo", "--yes"}));
    EXPECT_EQ(left.status, 255);
    EXPECT_TRUE(contains(left.err, "reached through a link that leads out of the collection: "
                                   "``../MUSICIANS/A/Gone.sid''"))
        << left.err;
    EXPECT_EQ(firstDifference(treeOf(away), awayBefore), "");

    ASSERT_EQ(unlink(c.abs("MUSICIANS/A").c_str()), 0);
    moveOrFail(away, c.abs("MUSICIANS/A"));
    const RunResult undo = c.run("", withArguments({"--undo", "--yes"}));
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(firstDifference(c.treeWithJournal(), before), "");
}
