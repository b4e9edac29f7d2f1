// A whole save in a folder that takes no new file: the tune is rewritten in
// place, its old contents kept by the run journal first, and a run killed
// anywhere, inside the rewrite too, is continued or taken back exactly.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "journal_collection.h"
#include "tunebuilder.h"

using namespace zarntest;

namespace
{
const int UPDATE = JOURNAL_UPDATE;
}  // namespace

// --- A whole save in a folder that takes no new file --------------------------

namespace
{
std::string asText(const TuneImage& tune)
{
    const std::vector<ubyte> bytes = tune.bytes();
    return std::string(bytes.begin(), bytes.end());
}

void chmodOrThrow(const Collection& c, const std::string& rel, mode_t mode)
{
    if (chmod(c.abs(rel).c_str(), mode) != 0)
        throw std::runtime_error("cannot chmod " + rel);
}

// For the unprivileged user: tunes he may write in a folder he may not,
// whose saves must move their data (FIXLOAD, a version 1 tune saved as
// version 2, a load address that leaves the header), the first of them
// changed in place afterwards, and a move into a folder he may write. With
// writableFolder the tunes' folder takes new files: the whole saves the
// other saves must match byte for byte.
void buildReadOnlyFolder(Collection& c, bool writableFolder)
{
    c.standard("5.0", UPDATE - 1);
    TuneImage fix;
    fix.data = {0x02, 0x10, 0xA9, 0x00, 0x60, 0x60};
    fix.withLoadAddressInData();
    TuneImage old;
    old.version = 1;
    old.name = "Version One";
    TuneImage whole;
    whole.data.assign(3000, 0x60);
    c.file("MUSICIANS/R/Fix.sid", asText(fix));
    c.file("MUSICIANS/R/Old.sid", asText(old));
    c.file("MUSICIANS/R/Whole.sid", asText(whole));
    c.file("update/New.sid", "new").dir("MUSICIANS/W");
    c.script(UPDATE,
             "FIXLOAD\n"
             "MUSICIANS/R/Fix.sid\n"
             "TITLE\n"
             "MUSICIANS/R/Old.sid\n"
             "Saved As Version Two\n"
             "MUSICIANS/R/Whole.sid\n"
             "Load Address Moved\n"
             "AUTHOR\n"
             "MUSICIANS/R/Fix.sid\n"
             "Written In Place\n"
             "MOVE\n"
             "update/New.sid\n"
             "MUSICIANS/W/\n");
    for (const char* tune : {"MUSICIANS/R/Fix.sid", "MUSICIANS/R/Old.sid", "MUSICIANS/R/Whole.sid"})
        chmodOrThrow(c, tune, 0666);
    chmodOrThrow(c, "MUSICIANS/R", writableFolder ? 0777 : 0555);
    for (const char* dir : {"MUSICIANS/W", "update", "DOCUMENTS"})
        chmodOrThrow(c, dir, 0777);
    // The journal's folder, made by the collection's owner for the user.
    c.dir(".zarnupdate");
    if (chown(c.abs(".zarnupdate").c_str(), NOBODY_ID, NOBODY_ID) != 0)
        throw std::runtime_error("cannot hand the journal folder over");
}

RunOptions asNobody(RunOptions options = RunOptions())
{
    options.asUser = NOBODY_ID;
    return options;
}

const std::string READ_ONLY_TUNES[] = {"MUSICIANS/R/Fix.sid", "MUSICIANS/R/Old.sid",
                                       "MUSICIANS/R/Whole.sid"};

// The tree a run gives, with a writable folder or without.
Tree readOnlyFolderResult(bool writableFolder)
{
    Collection c;
    buildReadOnlyFolder(c, writableFolder);
    c.run("y\n", asNobody());
    return c.tree();
}
}  // namespace

#define SKIP_UNLESS_ROOT()                                                    \
    do                                                                        \
    {                                                                         \
        if (!runningAsRoot())                                                 \
            GTEST_SKIP() << "needs root to run the tool as user 65534";       \
    } while (0)

// The tunes are rewritten in place, keeping their inodes, to the bytes a
// whole save in a writable folder gives, with the journal and without; the
// journalled run is taken back exactly.
TEST(JournalReadOnlyFolder, WholeSavesRewriteTheTunesInPlace)
{
    SKIP_UNLESS_ROOT();
    const Tree expected = readOnlyFolderResult(true);
    for (const bool journalled : {true, false})
    {
        SCOPED_TRACE(journalled ? "journalled" : "--no-journal");
        Collection c;
        buildReadOnlyFolder(c, false);
        const Tree before = c.treeWithJournal();
        std::vector<ino_t> inodes;
        for (const std::string& tune : READ_ONLY_TUNES)
        {
            struct stat info;
            ASSERT_EQ(stat(c.abs(tune).c_str(), &info), 0);
            inodes.push_back(info.st_ino);
            ASSERT_NE(c.read(tune).size(), expected.at(tune).size()) << tune << ": no whole save";
        }
        const RunResult r = c.run("y\n", asNobody(journalled ? RunOptions()
                                                             : withArguments({"--no-journal"})));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(c.tree(), expected);
        for (size_t i = 0; i < inodes.size(); ++i)
        {
            struct stat info;
            ASSERT_EQ(stat(c.abs(READ_ONLY_TUNES[i]).c_str(), &info), 0);
            EXPECT_EQ(info.st_ino, inodes[i]) << READ_ONLY_TUNES[i];
            EXPECT_EQ(info.st_mode & 07777, 0666u) << READ_ONLY_TUNES[i];
            EXPECT_EQ(info.st_uid, 0u) << READ_ONLY_TUNES[i];
        }
        if (!journalled)
            continue;
        const RunResult undo = c.run("", asNobody(withArguments({"--undo", "--yes"})));
        EXPECT_EQ(undo.status, 0) << undo.err;
        EXPECT_TRUE(contains(undo.out, "Reverted: 9, already as before: 0, left as found: 0, failed: 0."))
            << undo.out;
        EXPECT_EQ(c.treeWithJournal(), before);
    }
}

// A rewrite that cannot be written whole (here a file size limit that the
// new tune passes by a byte) puts the old contents back: the run ends as
// when a whole save fails in a writable folder, and an undo gives the tree
// from before.
TEST(JournalReadOnlyFolder, ARewriteThatFailsLeavesTheTuneAsItWas)
{
    SKIP_UNLESS_ROOT();
    RunOptions limited = asNobody();
    limited.fileSizeLimit = 3125;  // Whole.sid: 3124 bytes, 3126 saved
    Collection writable;
    buildReadOnlyFolder(writable, true);
    const RunResult expected = writable.run("y\n", limited);
    ASSERT_EQ(writable.read("update/" + errorLogName(UPDATE)),
              "Line 6, TITLE: Could not save sidtune file.\n    ../MUSICIANS/R/Whole.sid\n");
    for (const bool journalled : {true, false})
    {
        SCOPED_TRACE(journalled ? "journalled" : "--no-journal");
        Collection c;
        buildReadOnlyFolder(c, false);
        const Tree before = c.treeWithJournal();
        limited.arguments.clear();
        if (!journalled)
            limited.arguments = {"--no-journal"};
        const RunResult r = c.run("y\n", limited);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, expected.err);
        EXPECT_EQ(c.tree(), writable.tree());
        if (!journalled)
            continue;
        EXPECT_EQ(c.run("", asNobody(withArguments({"--undo", "--yes"}))).status, 0);
        EXPECT_EQ(c.treeWithJournal(), before);
    }
}

// A kill before or after each change and journal write of the run, and in
// the middle of each write (a rewrite cut short leaves a tune that is
// neither old nor new): continuing gives the tree of an uninterrupted run,
// an undo the tree from before, exactly.
TEST(JournalReadOnlyFolder, AKillAtAnyChangeIsContinuedOrUndoneExactly)
{
    SKIP_UNLESS_ROOT();
    Collection counted;
    buildReadOnlyFolder(counted, false);
    const long changes = countedChanges(counted, asNobody());
    ASSERT_GT(changes, 10);
    const Tree uninterrupted = readOnlyFolderResult(false);
    int halfWritten = 0;
    for (long at = 1; at <= changes; ++at)
    {
        for (const char* how : {"before", "after", "in the middle of"})
        {
            SCOPED_TRACE(std::string("killed ") + how + " change " + std::to_string(at));
            RunOptions stop = asNobody(stoppedAt(at, SIGKILL, how[0] == 'a'));
            if (how[0] == 'i')
                stop.environment["ZARN_STOP_PART"] = "512";
            Collection c;
            buildReadOnlyFolder(c, false);
            const Tree before = c.treeWithJournal();
            ASSERT_EQ(c.run("y\n", stop).status, -1);
            for (const std::string& tune : READ_ONLY_TUNES)
                if (c.read(tune) != before.at(tune) && c.read(tune) != uninterrupted.at(tune))
                    ++halfWritten;
            {
                Collection u;
                buildReadOnlyFolder(u, false);
                ASSERT_EQ(u.run("y\n", stop).status, -1);
                const RunResult undo = u.run("", asNobody(withArguments({"--undo", "--yes"})));
                if (!contains(undo.err, "There is no run to take back"))
                {
                    EXPECT_EQ(undo.status, 0) << undo.err;
                }
                EXPECT_EQ(u.treeWithJournal(), before);
            }
            const RunResult next = c.run("y\ny\ny\n", asNobody());
            const bool finished = contains(next.err, "was applied on");
            EXPECT_TRUE(!finished || (at == changes && how[0] == 'a')) << next.err;
            if (!finished)
            {
                EXPECT_EQ(next.status, 0) << next.out << next.err;
            }
            EXPECT_EQ(c.tree(), uninterrupted);
            EXPECT_EQ(c.run("", asNobody(withArguments({"--undo", "--yes"}))).status, 0);
            EXPECT_EQ(c.treeWithJournal(), before);
        }
    }
    EXPECT_GT(halfWritten, 0);
}

