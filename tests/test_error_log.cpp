// The error log from outside: nothing that stands in its place is written
// through, a log that cannot be written stops the start before anything
// changes, and the entries a failed write kept out of the log are shown
// when the run ends.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "harness.h"
#include "journal_collection.h"

using namespace zarntest;

namespace
{
const std::string LOG = "update/Errors47.zrn";
const std::string PLACE_TAKEN_END =
    ", not a file.\n"
    "Nothing was changed. The log is written to a file of its own only: remove\n"
    "``Errors47.zrn'' from the folder the tool runs in, and start again.\n";

// Links and permissions as a collector meets them: the tool runs as user
// 65534 on a collection of that user's where the tests run as root.
int collector()
{
    return runningAsRoot() ? NOBODY_ID : -1;
}

void handOver(const std::string& path)
{
    if (runningAsRoot())
    {
        EXPECT_EQ(lchown(path.c_str(), NOBODY_ID, NOBODY_ID), 0) << path;
    }
}

// How the tool meets what is in the log's place.
enum class Start
{
    RUN,
    NO_JOURNAL,
    DRY_RUN,
    CONTINUE,  // an interrupted run is continued
    CONTINUE_TIDY_UP,  // one killed once its script was put away
};

const Start STARTS[] = {Start::RUN, Start::NO_JOURNAL, Start::DRY_RUN, Start::CONTINUE,
                        Start::CONTINUE_TIDY_UP};

const char* nameOf(Start start)
{
    switch (start)
    {
        case Start::RUN: return "run";
        case Start::NO_JOURNAL: return "--no-journal";
        case Start::DRY_RUN: return "--dry-run";
        case Start::CONTINUE: return "continued run";
        case Start::CONTINUE_TIDY_UP: return "run continued in its tidy-up";
    }
    return "";
}

// The journal collection as the collector's; for a continued run its run
// killed halfway, or before its last two changes (the log's removal and the
// record of the end), the log it had made left for the test to replace.
void prepare(Collection& c, Start start)
{
    buildJournalCollection(c, false);
    handOverToNobody(c);
    if (start != Start::CONTINUE && start != Start::CONTINUE_TIDY_UP)
        return;
    const long changes = journalChangeCount(false);
    RunOptions killed = stoppedAt(start == Start::CONTINUE ? changes / 2 : changes - 1, SIGKILL);
    killed.asUser = collector();
    ASSERT_EQ(c.run("y\n", killed).status, -1);
    ASSERT_EQ(c.exists("update/Update47.zrn"), start == Start::CONTINUE);
    ASSERT_EQ(unlink(c.abs(LOG).c_str()), 0);
}

RunResult startAs(const Collection& c, Start start)
{
    RunOptions options;
    options.asUser = collector();
    switch (start)
    {
        case Start::NO_JOURNAL: options.arguments = {"--no-journal"}; break;
        case Start::DRY_RUN: options.arguments = {"--dry-run"}; break;
        case Start::RUN:
        case Start::CONTINUE:
        case Start::CONTINUE_TIDY_UP: break;
    }
    return c.run("y\ny\n", options);
}

// What may stand where the log goes; where writes through it would land.
struct InItsPlace
{
    const char* name;
    const char* kind;
    void (*place)(const Collection& c);
    bool needsRoot;
};

void linkToAFileOutside(const Collection& c)
{
    EXPECT_EQ(symlink(c.outside("elsewhere/precious.txt").c_str(), c.abs(LOG).c_str()), 0);
}

void danglingLink(const Collection& c)
{
    EXPECT_EQ(symlink(c.outside("elsewhere/new.txt").c_str(), c.abs(LOG).c_str()), 0);
}

void fifo(const Collection& c)
{
    EXPECT_EQ(mkfifo(c.abs(LOG).c_str(), 0666), 0);
}

void device(const Collection& c)
{
    EXPECT_EQ(mknod(c.abs(LOG).c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
}

void directory(const Collection& c)
{
    EXPECT_EQ(mkdir(c.abs(LOG).c_str(), 0777), 0);
}

const InItsPlace IN_ITS_PLACE[] = {
    {"LinkToAFileOutside", "a symbolic link", linkToAFileOutside, false},
    {"DanglingLink", "a symbolic link", danglingLink, false},
    {"Fifo", "a FIFO", fifo, false},
    {"Device", "a device", device, true},
    {"Directory", "a directory", directory, false},
};

void PrintTo(const InItsPlace& test, std::ostream* out)
{
    *out << test.name;
}

class ErrorLogPlace : public ::testing::TestWithParam<InItsPlace>
{
};
}  // namespace

// A link (to a file outside the collection, or to none), a FIFO, a device
// or a directory named as the log: every start refuses it before any
// change, and nothing outside the collection is written or made.
TEST_P(ErrorLogPlace, IsRefusedBeforeAnyChange)
{
    const InItsPlace& test = GetParam();
    if (test.needsRoot && !runningAsRoot())
        GTEST_SKIP() << "needs root to make a device";
    for (const Start start : STARTS)
    {
        SCOPED_TRACE(nameOf(start));
        Collection c;
        prepare(c, start);
        ASSERT_EQ(mkdir(c.outside("elsewhere").c_str(), 0755), 0);
        writeBytes(c.outside("elsewhere/precious.txt"), "precious\n");
        handOver(c.outside("elsewhere"));
        handOver(c.outside("elsewhere/precious.txt"));
        test.place(c);
        const Tree before = c.treeWithJournal();
        const Tree outside = treeOf(c.outside("elsewhere"));

        const RunResult r = startAs(c, start);
        EXPECT_EQ(r.status, 255) << r.out;
        EXPECT_EQ(r.err, "Error: The error log ``Errors47.zrn'' is " + std::string(test.kind) +
                             PLACE_TAKEN_END);
        EXPECT_EQ(firstDifference(c.treeWithJournal(), before), "");
        EXPECT_EQ(treeOf(c.outside("elsewhere")), outside);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorLogPlace, ::testing::ValuesIn(IN_ITS_PLACE),
                         [](const ::testing::TestParamInfo<InItsPlace>& info) {
                             return std::string(info.param.name);
                         });

// The collector may write the collection but not the update folder (it
// belongs to root): no start gets as far as a change, and none sends the
// user to a log that is not there. A continued run that could not append
// to its log stops the same way.
TEST(ErrorLogPermissions, AnUnwritableUpdateFolderStopsTheStart)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to run the tool as user 65534";
    for (const Start start : STARTS)
    {
        SCOPED_TRACE(nameOf(start));
        Collection c;
        prepare(c, start);
        if (start == Start::CONTINUE || start == Start::CONTINUE_TIDY_UP)
            c.file(LOG, "");
        for (const std::string& path : {std::string("update"), LOG})
            if (c.exists(path))
            {
                EXPECT_EQ(chown(c.abs(path).c_str(), 0, 0), 0) << path;
            }
        const Tree before = c.treeWithJournal();

        const RunResult r = startAs(c, start);
        EXPECT_EQ(r.status, 255) << r.out;
        EXPECT_EQ(r.err,
                  "Error: Could not create the error log ``Errors47.zrn'' (Permission denied).\n"
                  "Nothing was changed. The log is written in the folder the tool runs in: the user\n"
                  "running it needs write access there (and to the log, when there is one).\n");
        EXPECT_EQ(firstDifference(c.treeWithJournal(), before), "");
    }
}

// A log that stops taking writes halfway (here a file-size limit; a full
// disk alike): the run goes on, and at its end the entries the log did not
// get follow the summary, so that none is lost.
TEST(ErrorLogWrites, EntriesThatMissTheLogAreShownAtTheEnd)
{
    Collection c;
    c.standard("5.0", JOURNAL_UPDATE - 1);
    const std::string longName(300, 'x');
    std::string script = "TITLE\n";
    std::vector<std::string> entries;
    for (int tune = 1; tune <= 3; ++tune)
    {
        const std::string path = "MUSICIANS/X/" + longName + std::to_string(tune) + ".sid";
        script += path + "\nNew Title\n";
        entries.push_back("Line " + std::to_string(2 * tune) +
                          ", TITLE: File not found or permission denied.\n    " + path + "\n");
    }
    c.script(JOURNAL_UPDATE, script);
    // Room for two entries of the log; the captured output is cut there too,
    // after the summary and the third entry.
    RunOptions options = withArguments({"--no-journal"});
    options.fileSizeLimit = 900;
    const RunResult r = c.run("y\n", options);

    EXPECT_EQ(r.status, 255);
    const std::string log = c.read(LOG);
    EXPECT_EQ(log.compare(0, entries[0].size() + entries[1].size(), entries[0] + entries[1]), 0) << log;
    EXPECT_LT(log.size(), entries[0].size() + entries[1].size() + entries[2].size());
    EXPECT_EQ(r.err, failureText(3, JOURNAL_UPDATE) +
                         "\nError: Could not write the error log ``Errors47.zrn'' (File too large):\n"
                         "1 of the 3 entries did not reach it. They are:\n" +
                         entries[2]);
}
