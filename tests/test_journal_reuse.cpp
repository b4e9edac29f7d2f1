// The run journal where the collection and the update move on after a run:
// a collection copied or moved to another disk, a tune the user changed, an
// update unpacked again, a start with --no-journal.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Journal.h"
#include "harness.h"
#include "journal_collection.h"
#include "tunebuilder.h"

using namespace zarntest;

namespace
{
const std::string CHAINED = "MUSICIANS/A/Chained.sid";

// The journal's collection with one more tune, whose header is written in
// place (a new title) and which is then saved whole (FIXLOAD drops the
// load address its code repeats, and the data moves).
void buildChainCollection(Collection& c)
{
    buildJournalCollection(c, false);
    TuneImage tune;
    tune.data = {0x02, 0x10, 0xA9, 0x00, 0x60, 0x60};
    tune.withLoadAddressInData();
    const std::vector<ubyte> bytes = tune.bytes();
    c.file(CHAINED, std::string(bytes.begin(), bytes.end()));
    c.script(JOURNAL_UPDATE, c.read("update/" + scriptName(JOURNAL_UPDATE)) + "TITLE\n" + CHAINED +
                                 "\nIn Place First\nFIXLOAD\n" + CHAINED + "\n");
}

// "../" as often as it takes to get from c's root to the file system's root.
std::string upToTheRoot(const Collection& c)
{
    std::string up;
    for (const char ch : c.root())
        if (ch == '/')
            up += "../";
    return up;
}

bool onAnotherFileSystem(const std::string& a, const std::string& b)
{
    struct stat infoA, infoB;
    return stat(a.c_str(), &infoA) == 0 && stat(b.c_str(), &infoB) == 0 && infoA.st_dev != infoB.st_dev;
}

int shell(const std::string& command)
{
    return std::system(command.c_str());
}
}  // namespace

// Files are known by what they hold (and moved ones by size and time), not
// by where they are stored: a copy made with cp -a, or the collection moved
// to another file system, is taken back to the tree from before, the tune
// changed in place and then saved whole included.
TEST(JournalCopies, UndoInACopyOrAMovedCollectionGivesTheTreeFromBefore)
{
    Collection c;
    buildChainCollection(c);
    const Tree before = c.treeWithJournal();
    ASSERT_EQ(c.run("y\n").status, 0);
    ASSERT_NE(c.read(CHAINED), before.at(CHAINED));

    Collection copy;
    copyCollection(c, copy);
    const RunResult inCopy = copy.run("", withArguments({"--undo", "--yes"}));
    EXPECT_EQ(inCopy.status, 0) << inCopy.err;
    EXPECT_EQ(firstDifference(copy.treeWithJournal(), before), "");

    if (!onAnotherFileSystem(c.root(), "/dev/shm"))
        GTEST_SKIP() << "/dev/shm is on the collection's file system";
    char pattern[] = "/dev/shm/zarntest-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string movedRoot = std::string(pattern) + "/collection";
    ASSERT_EQ(shell("mv '" + c.root() + "' '" + movedRoot + "'"), 0);
    // The tool is started from there through the old place's name.
    ASSERT_EQ(mkdir(c.root().c_str(), 0755), 0);
    RunOptions there = withArguments({"--undo", "--yes"});
    there.cwdRel = upToTheRoot(c) + movedRoot.substr(1) + "/update";
    const RunResult moved = c.run("", there);
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(firstDifference(treeOf(movedRoot), before), "");
    removeTree(pattern);
}

// The user changed the tune after the run: its chain (a write in place,
// then a whole save) is left whole, the tune exactly as found and named,
// its kept file still there; every other change is taken back.
TEST(JournalCopies, AChainChangedSinceIsLeftWhole)
{
    Collection c;
    buildChainCollection(c);
    Tree expected = c.tree();
    ASSERT_EQ(c.run("y\n").status, 0);
    const Tree journalled = c.treeWithJournal();
    journal::Limits limits;
    limits.modes = 20;
    std::string kinds;
    for (const journal::Record& change :
         journal::parse(journalled.at(".zarnupdate/Update47.journal"), "Update47.zrn", limits).changes)
        if (change.path == "../" + CHAINED)
            kinds += change.kind;
    ASSERT_EQ(kinds, "WS");
    std::string edited = c.read(CHAINED);
    edited[0x16] = 'U';  // the title, as a tag editor changes it
    c.file(CHAINED, edited);

    const RunResult undo = c.run("", withArguments({"--undo", "--yes"}));
    EXPECT_EQ(undo.status, 255);
    EXPECT_TRUE(contains(undo.err, "Left as found, changed since the run: ``../" + CHAINED + "''\n"))
        << undo.err;
    EXPECT_TRUE(contains(undo.out, ", left as found: 2, failed: 0.\n")) << undo.out;
    expected[CHAINED] = edited;
    EXPECT_EQ(firstDifference(c.tree(), expected), "");
    // Its kept file (the tune before the whole save) stays for another undo.
    int kept = 0;
    for (const auto& entry : c.treeWithJournal())
        if (entry.first.rfind(".zarnupdate/Update47.kept/", 0) == 0 && !entry.second.empty())
        {
            ++kept;
            EXPECT_TRUE(contains(entry.second, "In Place First")) << entry.first;
        }
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(journalled.count(".zarnupdate/Update47.journal"), 1u);
    EXPECT_TRUE(c.exists(".zarnupdate/Update47.journal"));
}

namespace
{
// The update directory as it was unpacked: its files, to unpack it again.
void unpackAgain(const Collection& c, const Tree& update)
{
    removeTree(c.abs("update"));
    ASSERT_EQ(mkdir(c.abs("update").c_str(), 0755), 0);
    for (const auto& entry : update)
        writeBytes(c.abs("update/" + entry.first), entry.second);
}
}  // namespace

const std::string APPLIED = "Error: ``Update47.zrn'' was already applied on ";
const std::string ARCHIVED = "Error: This update was applied already: ``../DOCUMENTS/Update47.zrn''\n";

// "Update directory is no longer needed": deleted, and the update unpacked
// again, a start is refused: the journal has the run as finished, and once
// the journal is given up, DOCUMENTS still holds the script. The run can be
// taken back from an update directory made anew.
TEST(JournalReuse, AnUpdateUnpackedAgainIsNotAppliedTwice)
{
    Collection c;
    buildJournalCollection(c, false);
    const Tree before = c.treeWithJournal();
    const Tree update = treeOf(c.abs("update"));
    ASSERT_EQ(c.run("y\n").status, 0);
    const Tree applied = c.tree();

    for (const std::string& refusal : {APPLIED, ARCHIVED})
    {
        SCOPED_TRACE(refusal);
        if (refusal == ARCHIVED)
            removeTree(c.abs(".zarnupdate"));
        unpackAgain(c, update);
        const Tree unpacked = c.treeWithJournal();
        const RunResult again = c.run("y\ny\ny\n");
        EXPECT_EQ(again.status, 255);
        EXPECT_TRUE(contains(again.err, refusal)) << again.err;
        EXPECT_EQ(firstDifference(c.treeWithJournal(), unpacked), "");
        if (refusal == ARCHIVED)
            break;

        unpackAgain(c, Tree());
        const RunResult undo = c.run("", withArguments({"--undo", "--yes"}));
        EXPECT_EQ(undo.status, 0) << undo.err;
        EXPECT_EQ(firstDifference(c.treeWithJournal(), before), "");
        ASSERT_EQ(c.run("y\n").status, 0);
        EXPECT_EQ(firstDifference(c.tree(), applied), "");
    }
}

// DOCUMENTS holds the applied script under another letter case (copied
// there by hand, or by a tool that changes case): the second-application
// guard finds it as the previous-update check finds its script, for every
// way of starting, as the collector who owns the collection.
TEST(JournalReuse, AnArchivedCopyInAnotherLetterCaseIsFound)
{
    for (const std::string spelling : {"update47.zrn", "UPDATE47.ZRN", "uPdAtE47.ZrN"})
    {
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{}, {"--no-journal"}, {"--dry-run"}})
        {
            SCOPED_TRACE(spelling + (arguments.empty() ? "" : " " + arguments[0]));
            Collection c;
            buildJournalCollection(c, false);
            const Tree update = treeOf(c.abs("update"));
            ASSERT_EQ(c.run("y\n").status, 0);
            removeTree(c.abs(".zarnupdate"));  // only the copy in DOCUMENTS tells
            ASSERT_EQ(rename(c.abs("DOCUMENTS/Update47.zrn").c_str(), c.abs("DOCUMENTS/" + spelling).c_str()), 0);
            unpackAgain(c, update);
            if (runningAsRoot())
                handOverToNobody(c);
            const Tree unpacked = c.treeWithJournal();
            RunOptions options = withArguments(arguments);
            options.asUser = runningAsRoot() ? NOBODY_ID : -1;
            const RunResult again = c.run("y\ny\ny\n", options);
            EXPECT_EQ(again.status, 255);
            EXPECT_TRUE(contains(again.err, "Error: This update was applied already: ``../DOCUMENTS/" +
                                                spelling + "''\n"))
                << again.err;
            EXPECT_EQ(firstDifference(c.treeWithJournal(), unpacked), "");
        }
    }
}

// --no-journal records nothing, but reads the journal: a run of the same
// script interrupted or finished is refused, not applied a second time.
TEST(JournalReuse, NoJournalIsRefusedAfterAJournalledRun)
{
    struct Case
    {
        const char* name;
        bool withError;
        long killAt;       // 0: the run finishes
        bool dropJournal;  // the user gives up undo: the journal folder goes
        std::string refusal;
    };
    const long changes = journalChangeCount(true);
    const Case cases[] = {
        {"interrupted", true, changes / 2, false, "Error: A run of ``Update47.zrn'' was interrupted at line "},
        {"finished with an error", true, 0, false, APPLIED},
        // Its script went to DOCUMENTS; the update is unpacked again.
        {"finished", false, 0, false, APPLIED},
        {"finished, its journal given up", false, 0, true, ARCHIVED},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Collection c;
        buildJournalCollection(c, k.withError);
        const Tree update = treeOf(c.abs("update"));
        if (k.killAt > 0)
            ASSERT_EQ(c.run("y\n", stoppedAt(k.killAt, SIGKILL)).status, -1);
        else
            c.run("y\n");
        if (k.dropJournal)
            removeTree(c.abs(".zarnupdate"));
        if (!k.withError)
            unpackAgain(c, update);
        const Tree after = c.treeWithJournal();
        const RunResult r = c.run("y\ny\ny\n", withArguments({"--no-journal"}));
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(contains(r.err, k.refusal)) << r.err;
        EXPECT_EQ(firstDifference(c.treeWithJournal(), after), "");
    }
}
