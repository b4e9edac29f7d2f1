// Named dry runs that show the overlay: each is compared with a real run on
// a copy of the collection (log, status, the summary against the changes the
// run's journal recorded), and the tree must be as found after it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include "Journal.h"
#include "harness.h"
#include "journal_collection.h"

using namespace zarntest;

namespace
{
const int UPDATE = 47;

std::string tune(const std::string& title, bool inPlace = true)
{
    return journalTuneBytes(title, inPlace);
}

struct DryCase
{
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string script;
    // Paths the unprivileged user may not write; when there are any, both
    // runs are that user's, on a collection handed over to it.
    std::vector<std::string> readOnly = {};
};

void build(Collection& c, const DryCase& test)
{
    c.standard("5.0", UPDATE - 1);
    for (const auto& file : test.files)
        c.file(file.first, file.second);
    c.script(UPDATE, test.script);
    if (test.readOnly.empty())
        return;
    handOverToNobody(c);
    for (const auto& path : test.readOnly)
        EXPECT_EQ(chmod(c.abs(path).c_str(), path.back() == '/' ? 0555 : 0444), 0) << path;
}

// Dry run on one collection, real run on a copy; everything compared.
void compareWithRealRun(const DryCase& test)
{
    SCOPED_TRACE(test.name);
    const int asUser = test.readOnly.empty() ? -1 : NOBODY_ID;
    Collection dry;
    build(dry, test);
    const Tree before = dry.treeWithJournal();
    RunOptions dryOptions = dryRun(asUser);
    dryOptions.arguments.push_back("--list");
    const RunResult predicted = dry.run("", dryOptions);
    EXPECT_EQ(dry.treeWithJournal(), before) << firstDifference(dry.treeWithJournal(), before);

    Collection real;
    build(real, test);
    RunOptions options;
    options.asUser = asUser;
    options.arguments = {"--list"};
    const RunResult actual = real.run("y\ny\ny\n", options);
    EXPECT_EQ(listedChanges(predicted.out), listedChanges(actual.out));
    const std::string logName = "update/" + errorLogName(UPDATE);
    const std::string realLog = real.exists(logName) ? real.read(logName) : std::string();
    EXPECT_EQ(predictedLog(predicted.out), realLog) << predicted.out << predicted.err;
    EXPECT_EQ(predicted.status, actual.status == 0 ? 0 : 1) << predicted.out << actual.err;
    EXPECT_TRUE(contains(predicted.out, "\nAssumed, as only the device can tell: every write succeeds"))
        << predicted.out;

    std::map<std::string, long> summary = summaryCounts(predicted.out);
    summary.erase("bytes written");
    EXPECT_EQ(summary, journalCounts(real)) << predicted.out;
}

const DryCase OVERLAY_CASES[] = {
    {"EditAfterMove",
     {{"update/N.sid", tune("New")}},
     "MOVE\nupdate/N.sid\nMUSICIANS/A/\n"
     "TITLE\nMUSICIANS/A/N.sid\nMoved Then Named\n"},
    {"MoveAfterEdit",
     {{"update/N.sid", tune("New", false)}},
     "AUTHOR\nupdate/N.sid\nSomeone\n"
     "MOVE\nupdate/N.sid\nMUSICIANS/A/\n"
     "RELEASED\nMUSICIANS/A/N.sid\n1988 Group\n"},
    {"ReplaceOfATuneEditedEarlier",
     {{"MUSICIANS/A/T.sid", tune("Old")}, {"update/T.sid", tune("Newer")}},
     "TITLE\nMUSICIANS/A/T.sid\nEdited\n"
     "REPLACE\nupdate/T.sid\nMUSICIANS/A/T.sid\n"
     "AUTHOR\nMUSICIANS/A/T.sid\nAfter The Replace\n"},
    {"FolderMadeFilledRemoved",
     {{"update/N.sid", tune("New")}},
     "MKDIR\nMUSICIANS/B/Fresh\n"
     "MOVE\nupdate/N.sid\nMUSICIANS/B/Fresh/\n"
     "DELETE\nMUSICIANS/B/Fresh\n"
     "DELETE\nMUSICIANS/B/Fresh/N.sid\n"
     "DELETE\nMUSICIANS/B/Fresh\n"
     "MKDIR\nMUSICIANS/B/Fresh\n"},
    {"FixloadTwice",
     {{"MUSICIANS/A/T.sid", tune("Loaded", false)}},
     "FIXLOAD\nMUSICIANS/A/T.sid\n"
     "FIXLOAD\nMUSICIANS/A/T.sid\n"
     "TITLE\nMUSICIANS/A/T.sid\nFixed\n"},
    {"TheScriptsArchiveCopy",
     {{"MUSICIANS/A/T.sid", tune("T")}},
     "TITLE\nMUSICIANS/A/T.sid\nOne\n"},
    {"TheTwinOfADeletedTune",
     {{"MUSICIANS/A/t.sid", tune("Lower")}, {"MUSICIANS/A/T.sid", tune("Upper")}},
     "DELETE\nMUSICIANS/A/T.SID\n"
     "TITLE\nMUSICIANS/A/T.SID\nThe Other Twin\n"
     "DELETE\nMUSICIANS/A/T.SID\n"
     "TITLE\nMUSICIANS/A/T.SID\nNone Left\n"},
    {"ATuneAnotherBlockDeleted",
     {{"MUSICIANS/A/T.sid", tune("T")}, {"update/T.sid", tune("U")}},
     "DELETE\nMUSICIANS/A/T.sid\n"
     "TITLE\nMUSICIANS/A/T.sid\nGone\n"
     "FIXLOAD\nMUSICIANS/A/T.sid\n"
     "REPLACE\nupdate/T.sid\nMUSICIANS/A/T.sid\n"
     "MOVE\nupdate/T.sid\nMUSICIANS/A/\n"},
};

class DryRunOverlay : public ::testing::TestWithParam<DryCase>
{
};

TEST_P(DryRunOverlay, PredictsTheRealRun) { compareWithRealRun(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, DryRunOverlay, ::testing::ValuesIn(OVERLAY_CASES),
                         [](const ::testing::TestParamInfo<DryCase>& info) {
                             return std::string(info.param.name);
                         });
// Runs whose changes fail or are refused: the summary counts only what the
// run changed.
const DryCase SUMMARY_CASES[] = {
    {"FailedChangesAreNotCounted",
     {{"MUSICIANS/A/T.sid", tune("T")}, {"MUSICIANS/B/U.sid", tune("U")},
      {"update/T.sid", tune("New T")}},
     "DELETE\nMUSICIANS/B\n"
     "MOVE\nupdate/T.sid\nMUSICIANS/A/\n"
     "REPLACE\nupdate/T.sid\nMUSICIANS/B/U.sid\n"
     "TITLE\nMUSICIANS/B/U.sid\nAfter\n"
     "MKDIR\nMUSICIANS/A\n"},
    {"HeadersThatGrowMoveTheData",
     {{"MUSICIANS/A/T.sid", tune("T", false)}},
     "TITLE\nMUSICIANS/A/T.sid\nA Title\n"
     "AUTHOR\nMUSICIANS/A/T.sid\nAn Author\n"
     "FIXLOAD\nMUSICIANS/A/T.sid\n"},
    {"RefusedAsTheUnprivilegedUser",
     {{"MUSICIANS/A/T.sid", tune("T")}, {"MUSICIANS/B/U.sid", tune("U")},
      {"MUSICIANS/C/W.sid", tune("W")}, {"update/N.sid", tune("N")}, {"update/W.sid", tune("W2")}},
     "TITLE\nMUSICIANS/A/T.sid\nRefused\n"
     "DELETE\nMUSICIANS/B/U.sid\n"
     "MOVE\nupdate/N.sid\nMUSICIANS/B/\n"
     "MKDIR\nMUSICIANS/B/Sub\n"
     "REPLACE\nupdate/W.sid\nMUSICIANS/C/W.sid\n"
     "AUTHOR\nMUSICIANS/C/W.sid\nAllowed\n",
     {"MUSICIANS/A/T.sid", "MUSICIANS/B/"}},
};

class DryRunSummary : public ::testing::TestWithParam<DryCase>
{
};

TEST_P(DryRunSummary, CountsWhatTheRunChanged)
{
    if (!GetParam().readOnly.empty() && !runningAsRoot())
        GTEST_SKIP() << "needs root to run as another user";
    compareWithRealRun(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, DryRunSummary, ::testing::ValuesIn(SUMMARY_CASES),
                         [](const ::testing::TestParamInfo<DryCase>& info) {
                             return std::string(info.param.name);
                         });
}  // namespace

namespace
{
bool startsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// The path a traced call acts on when it changes something, or empty when
// it changes nothing (or failed). Paths relative to the working directory
// (the update directory) are reported relative, the rest absolute.
std::string changedPath(const std::string& line)
{
    static const std::set<std::string> byName = {
        "unlink", "unlinkat", "rename", "renameat", "renameat2", "mkdir", "mkdirat", "rmdir",
        "link", "linkat", "symlink", "symlinkat", "truncate", "chmod", "fchmodat", "chown",
        "lchown", "fchownat", "utimensat", "utime", "utimes", "futimesat", "mknod", "mknodat",
        "setxattr", "lsetxattr", "removexattr", "lremovexattr"};
    static const std::set<std::string> opening = {"open", "openat", "openat2", "creat"};
    static const std::set<std::string> byDescriptor = {
        "write", "pwrite64", "writev", "pwritev", "pwritev2", "ftruncate", "fallocate", "fchmod",
        "fchown", "fsetxattr", "fremovexattr", "copy_file_range", "sendfile", "futimens"};
    const size_t nameStart = line.find(' ') + 1;
    const size_t open = line.find('(', nameStart);
    const size_t result = line.rfind(") = ");
    if (nameStart == 0 || open == std::string::npos || result == std::string::npos ||
        startsWith(line.substr(result + 4), "-1"))
        return std::string();
    const std::string name = line.substr(nameStart, open - nameStart);
    const std::string args = line.substr(open + 1, result - open - 1);
    const size_t quote = args.find('"');
    const std::string firstPath =
        quote == std::string::npos ? std::string() : args.substr(quote + 1, args.find('"', quote + 1) - quote - 1);
    if (byName.count(name) != 0)
        return firstPath.empty() ? args : firstPath;
    if (opening.count(name) != 0)
    {
        const bool writes = name == "creat" || args.find("O_WRONLY") != std::string::npos ||
                            args.find("O_RDWR") != std::string::npos ||
                            args.find("O_CREAT") != std::string::npos ||
                            args.find("O_TRUNC") != std::string::npos;
        return writes ? firstPath : std::string();
    }
    if (byDescriptor.count(name) != 0)
    {
        // With -y the descriptor carries its path: "3</path>". A pipe or a
        // socket ("pipe:[123]", as a sanitizer's own probes use) is no file.
        const size_t start = args.find('<');
        const size_t end = args.find('>', start);
        if (start == std::string::npos)
            return args;
        const std::string target = args.substr(start + 1, end - start - 1);
        return target.empty() || target[0] != '/' ? std::string() : target;
    }
    return std::string();
}

bool inCollection(const std::string& path, const std::string& root)
{
    return !path.empty() && (path[0] != '/' || path == root || startsWith(path, root + "/"));
}

// Runs a dry run on c under strace: it must end with status and make no
// call that changes anything in the collection.
void expectNoChangingCall(const Collection& c, int status)
{
    const Tree before = c.treeWithJournal();
    const std::string trace = c.outside("trace.txt");
    // The leak checker of a sanitizer build cannot work under ptrace.
    const std::string command = "cd '" + c.abs("update") + "' && ASAN_OPTIONS=detect_leaks=0 "
                                "strace -f -qq -y -o '" + trace +
                                "' -e trace=%file,%desc '" ZARNUPDATE_BIN "' --dry-run </dev/null >'" +
                                c.outside("dry.out") + "' 2>&1";
    const int result = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(result)) << command;
    EXPECT_EQ(WEXITSTATUS(result), status) << fileContents(c.outside("dry.out"));
    const std::string log = fileContents(trace);
    ASSERT_NE(log.find("--dry-run"), std::string::npos) << "no trace";
    size_t at = 0;
    int calls = 0;
    while (at < log.size())
    {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end - at);
        at = end == std::string::npos ? log.size() : end + 1;
        ++calls;
        EXPECT_FALSE(inCollection(changedPath(line), c.root())) << line;
    }
    EXPECT_GT(calls, 20);
    EXPECT_EQ(c.treeWithJournal(), before);
}
}  // namespace

TEST(DryRunTrace, MakesNoCallThatChangesTheTree)
{
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is missing";
    const DryCase test = {
        "EveryKindOfChange",
        {{"MUSICIANS/A/T.sid", tune("T", false)}, {"MUSICIANS/B/U.sid", tune("U")},
         {"update/N.sid", tune("N")}, {"update/U.sid", tune("U2")}},
        "TITLE\nMUSICIANS/A/T.sid\nNew\n"
        "FIXLOAD\nMUSICIANS/A/T.sid\n"
        "MKDIR\nMUSICIANS/C\n"
        "MOVE\nupdate/N.sid\nMUSICIANS/C/\n"
        "REPLACE\nupdate/U.sid\nMUSICIANS/B/U.sid\n"
        "DELETE\nMUSICIANS/C/N.sid\n"
        "DELETE\nMUSICIANS/C\n"};
    for (const bool withErrors : {false, true})
    {
        SCOPED_TRACE(withErrors ? "with errors" : "succeeding");
        Collection c;
        DryCase variant = test;
        if (withErrors)
            variant.script += "DELETE\nMUSICIANS/Missing.sid\n";
        build(c, variant);
        expectNoChangingCall(c, withErrors ? 1 : 0);
    }
}

// Continuing takes back what the interrupted block had begun: in a dry run
// that happens in the model only, also after a kill while the run tidied
// up, its script already put away.
TEST(DryRunTrace, TakesBackAnInterruptedBlockInTheModelOnly)
{
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is missing";
    const long changes = journalChangeCount(false);
    for (const long at : {changes / 2, changes - 3})
    {
        SCOPED_TRACE("killed after change " + std::to_string(at));
        Collection c;
        buildJournalCollection(c, false);
        ASSERT_EQ(c.run("y\n", stoppedAt(at, SIGKILL, true)).status, -1);
        expectNoChangingCall(c, 0);
        EXPECT_TRUE(contains(fileContents(c.outside("dry.out")), "after taking back "));
    }
}

namespace
{
// Each count of after less the same count of before.
std::map<std::string, long> countsAdded(std::map<std::string, long> after,
                                        const std::map<std::string, long>& before)
{
    for (const auto& count : before)
        after[count.first] -= count.second;
    return after;
}

bool refusedAsApplied(const RunResult& run)
{
    return run.status == 255 && (contains(run.err, "was applied on") || contains(run.err, "was already applied on"));
}
}  // namespace

// A run killed at a change, then started again, as a dry run on the
// collection and for real on a copy: the dry run predicts the second start,
// whether it continues the interrupted run (its log, status and changes),
// begins afresh (killed before its first record) or refuses a run that was
// complete, and leaves journal, log and tree exactly as it found them.
TEST(DryRunJournal, PredictsTheStartAfterAKill)
{
    for (const bool withError : {false, true})
    {
        const long changes = journalChangeCount(withError);
        for (long at = 1; at <= changes; ++at)
        {
            const bool after = at % 2 == 0;
            SCOPED_TRACE(std::string(withError ? "with an error, " : "") + "killed " +
                         (after ? "after" : "before") + " change " + std::to_string(at));
            Collection c;
            buildJournalCollection(c, withError);
            ASSERT_EQ(c.run("y\n", stoppedAt(at, SIGKILL, after)).status, -1);
            Collection copy;
            copyCollection(c, copy);

            const Tree before = c.treeWithJournal();
            const RunResult dry = c.run("", dryRun());
            EXPECT_EQ(c.treeWithJournal(), before) << firstDifference(c.treeWithJournal(), before);
            const RunResult next = copy.run("y\ny\ny\n");
            if (refusedAsApplied(next))
            {
                EXPECT_EQ(dry.status, 255) << dry.out;
                EXPECT_EQ(dry.err, next.err);
                continue;
            }
            const bool continuing = contains(next.out, "The previous run of Update47.zrn stopped at line");
            EXPECT_EQ(contains(dry.out, "Dry run: the interrupted run of this script would go on from line "),
                      continuing)
                << dry.out << next.out;
            EXPECT_EQ(predictedLog(dry.out), errorLogOf(copy)) << dry.out << dry.err;
            EXPECT_EQ(dry.status, next.status == 0 ? 0 : 1) << dry.out << next.err;

            std::map<std::string, long> summary = summaryCounts(dry.out);
            summary.erase("bytes written");
            std::map<std::string, long> expected = journalCounts(copy);
            if (continuing)
                expected = countsAdded(expected, journalCounts(c, true));
            // The log the interrupted run left is a file of the tree as
            // found: the next run removes it when it ends well.
            const std::string logName = "update/" + errorLogName(JOURNAL_UPDATE);
            if (c.exists(logName) && !copy.exists(logName))
                ++expected["files deleted"];
            EXPECT_EQ(summary, expected) << dry.out;
        }
    }
}

// The tunes the block a run was cut in had written in place.
std::vector<std::string> writtenInTheCutBlock(const Collection& c)
{
    std::vector<std::string> written;
    journal::Limits limits;
    limits.modes = 100;
    const journal::Journal j =
        journal::parse(fileContents(c.abs(".zarnupdate/Update47.journal")), "Update47.zrn", limits);
    if (!j.usable())
        return written;
    for (size_t i = j.changesDone; i < j.changes.size(); ++i)
        if (j.changes[i].kind == journal::WRITE && !j.failed[i])
            written.push_back(j.changes[i].path.substr(3));  // without "../"
    return written;
}

// Continuing puts back what the interrupted block had written: where the
// user may no longer write such a tune, the continued run is refused, and
// the dry run, as that user, predicts the same refusal.
TEST(DryRunJournal, PredictsATakeBackTheUserMayNotMake)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to run as another user";
    const long changes = journalChangeCount(false);
    int refusals = 0;
    for (long at = 1; at <= changes; ++at)
    {
        SCOPED_TRACE("killed after change " + std::to_string(at));
        Collection c;
        buildJournalCollection(c, false);
        handOverToNobody(c);
        RunOptions stopped = stoppedAt(at, SIGKILL, true);
        stopped.asUser = NOBODY_ID;
        ASSERT_EQ(c.run("y\n", stopped).status, -1);
        const std::vector<std::string> written = writtenInTheCutBlock(c);
        if (written.empty())
            continue;
        for (const std::string& path : written)
            EXPECT_EQ(chmod(c.abs(path).c_str(), 0444), 0) << path;
        Collection copy;
        copyCollection(c, copy);
        const Tree before = c.treeWithJournal();
        const RunResult dry = c.run("", dryRun(NOBODY_ID));
        RunOptions asNobody;
        asNobody.asUser = NOBODY_ID;
        const RunResult next = copy.run("y\ny\ny\n", asNobody);
        EXPECT_EQ(c.treeWithJournal(), before) << firstDifference(c.treeWithJournal(), before);
        if (!contains(next.err, "What the interrupted block had begun could not be taken back"))
        {
            // Killed before its write was made: nothing to put back, and
            // the write made again fails.
            EXPECT_EQ(predictedLog(dry.out), errorLogOf(copy)) << dry.out;
            EXPECT_EQ(dry.status, next.status == 0 ? 0 : 1) << dry.out;
            continue;
        }
        EXPECT_EQ(next.status, 255);
        EXPECT_EQ(dry.status, 255) << dry.out;
        EXPECT_EQ(dry.err, next.err);
        ++refusals;
    }
    EXPECT_GT(refusals, 0);
}

// After a finished run the dry run stops where a second start would, with
// its message and status, and changes nothing.
TEST(DryRunJournal, GivesTheRefusalOfARunAlreadyApplied)
{
    for (const bool withError : {false, true})
    {
        SCOPED_TRACE(withError ? "with an error" : "succeeding");
        Collection c;
        buildJournalCollection(c, withError);
        c.run("y\n");
        Collection copy;
        copyCollection(c, copy);
        const Tree before = c.treeWithJournal();
        const RunResult dry = c.run("", dryRun());
        const RunResult again = copy.run("y\ny\ny\n");
        EXPECT_EQ(again.status, 255);
        EXPECT_EQ(dry.status, 255) << dry.out;
        EXPECT_EQ(dry.err, again.err);
        EXPECT_EQ(c.treeWithJournal(), before);
    }
}

namespace
{
// A start that ends before the script: the dry run stops where the run
// would, with the run's message, and exits 255 (2 for a command line not
// understood).
struct StopCase
{
    const char* name;
    void (*prepare)(Collection&);
    std::string cwdRel;
    std::vector<std::string> arguments;
    int status;
    // Both runs are those of the unprivileged user who owns the collection
    // and makes its journal's folder, if any, itself.
    bool asCollector = false;
};

void withScript(Collection& c)
{
    buildJournalCollection(c, false);
}

void withoutScript(Collection& c)
{
    c.standard("5.0", JOURNAL_UPDATE - 1);
}

void withDamagedJournal(Collection& c)
{
    buildJournalCollection(c, false);
    c.file(".zarnupdate/Update47.journal", "ZJ2 0000000000000001\nnot a record\n");
}

// The collector may not write the main directory: no journal can be made.
void withReadOnlyMainDirectory(Collection& c)
{
    buildJournalCollection(c, false);
    handOverToNobody(c);
    EXPECT_EQ(rmdir(c.abs(".zarnupdate").c_str()), 0);
    EXPECT_EQ(chmod(c.root().c_str(), 0555), 0);
}

void withReadOnlyJournalFolder(Collection& c)
{
    buildJournalCollection(c, false);
    handOverToNobody(c);
    EXPECT_EQ(chmod(c.abs(".zarnupdate").c_str(), 0500), 0);
}

const StopCase STOP_CASES[] = {
    {"OutsideTheCollection", withScript, "..", {}, 255},
    {"NoScript", withoutScript, "update", {}, 255},
    {"ADamagedJournal", withDamagedJournal, "update", {}, 255},
    {"WithUndo", withScript, "update", {"--undo"}, 2},
    {"AnUnknownOption", withScript, "update", {"--dry-run=yes"}, 2},
    {"AJournalTheCollectorCannotMake", withReadOnlyMainDirectory, "update", {}, 255, true},
    {"AJournalFolderThatTakesNothing", withReadOnlyJournalFolder, "update", {}, 255, true},
};

void PrintTo(const StopCase& test, std::ostream* out)
{
    *out << test.name;
}

class DryRunStops : public ::testing::TestWithParam<StopCase>
{
};
}  // namespace

TEST_P(DryRunStops, AsTheRunWouldBeforeTheScript)
{
    const StopCase& test = GetParam();
    if (test.asCollector && !runningAsRoot())
        GTEST_SKIP() << "needs root to run as another user";
    Collection c;
    test.prepare(c);
    Collection copy;
    copyCollection(c, copy);
    const Tree before = c.treeWithJournal();
    RunOptions options;
    options.asUser = test.asCollector ? NOBODY_ID : -1;
    options.journalFolderForUser = false;
    options.cwdRel = test.cwdRel;
    options.arguments = test.arguments;
    options.arguments.insert(options.arguments.begin(), "--dry-run");
    const RunResult dry = c.run("", options);
    EXPECT_EQ(dry.status, test.status) << dry.out << dry.err;
    EXPECT_EQ(c.treeWithJournal(), before) << firstDifference(c.treeWithJournal(), before);
    EXPECT_FALSE(contains(dry.out, "Dry run: the update would")) << dry.out;
    if (test.status == 2)
        return;
    RunOptions real;
    real.asUser = options.asUser;
    real.journalFolderForUser = false;
    real.cwdRel = test.cwdRel;
    const RunResult run = copy.run("y\ny\ny\n", real);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(dry.err, run.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, DryRunStops, ::testing::ValuesIn(STOP_CASES),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.name);
                         });
