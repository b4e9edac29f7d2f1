// Taking a run back after what collectors do next: the update folder
// deleted, the update unpacked again, something in the way, an undo stopped
// half-way, a tune hard-linked elsewhere; and journals of many changes,
// taken back in time and memory that grow with them.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "Journal.h"
#include "harness.h"
#include "journal_collection.h"

using namespace zarntest;

namespace
{
const std::string SOURCE_DIR = ZARN_SOURCE_DIR;

int shell(const std::string& command)
{
    return std::system(command.c_str());
}

enum class Sample
{
    DEMO,       // demo/: the sample update of scripts/demo.sh
    GENERATED,  // bench/gen_collection.py: some thousand blocks
};

// The generated sample, made once for all the tests of a process that use it.
char generated[] = "/tmp/zarntest-sample-XXXXXX";

void removeGeneratedSample()
{
    removeTree(generated);
}

std::string generatedSample()
{
    static bool made = false;
    if (!made)
    {
        made = true;
        if (mkdtemp(generated) == nullptr)
            std::abort();
        std::atexit(removeGeneratedSample);
        if (shell("python3 '" + SOURCE_DIR + "/bench/gen_collection.py' '" + generated +
                  "' --tunes 1500 --blocks 2500 --seed 5 >/dev/null") != 0)
            ADD_FAILURE() << "the generator failed";
    }
    return generated;
}

// The sample collection laid into c, its update unpacked into update/.
void laySample(Collection& c, Sample sample)
{
    if (sample == Sample::DEMO)
    {
        c.dir("update");
        ASSERT_EQ(shell("cp -R '" + SOURCE_DIR + "/demo/collection/.' '" + c.root() + "' && cp -R '" +
                        SOURCE_DIR + "/demo/update/.' '" + c.abs("update") + "'"),
                  0);
        return;
    }
    ASSERT_EQ(shell("cp -R '" + generatedSample() + "/collection/.' '" + c.root() + "'"), 0);
}

// The update folder deleted, and made again empty or with the update's
// files as they were unpacked, some time later (their times are not the
// ones the run's moves recorded).
void unpackAgain(Collection& c, const Tree& update)
{
    removeTree(c.abs("update"));
    ASSERT_EQ(mkdir(c.abs("update").c_str(), 0755), 0);
    const struct timespec later[2] = {{time(nullptr) + 3600, 0}, {time(nullptr) + 3600, 0}};
    for (const auto& entry : update)
        if (entry.first.back() == '/')
            c.dir("update/" + entry.first);
        else
        {
            writeBytes(c.abs("update/" + entry.first), entry.second);
            ASSERT_EQ(utimensat(AT_FDCWD, c.abs("update/" + entry.first).c_str(), later, 0), 0);
        }
}

const RunOptions UNDO = withArguments({"--undo", "--yes"});

long number(const std::string& digits)
{
    return std::stol(digits);
}

// The changes --undo announced, and the four counts of its summary, which
// must add up to them.
void expectCountsAddUp(const RunResult& undo)
{
    std::smatch announced, summary;
    ASSERT_TRUE(std::regex_search(undo.out, announced, std::regex(": ([0-9]+) changes?[ ,]"))) << undo.out;
    ASSERT_TRUE(std::regex_search(undo.out, summary,
                                  std::regex("Reverted: ([0-9]+), already as before: ([0-9]+), left "
                                             "as found: ([0-9]+), failed: ([0-9]+)\\.\n")))
        << undo.out;
    EXPECT_EQ(number(summary[1]) + number(summary[2]) + number(summary[3]) + number(summary[4]),
              number(announced[1]))
        << undo.out;
}

std::string sampleName(const ::testing::TestParamInfo<Sample>& info)
{
    return info.param == Sample::DEMO ? "Demo" : "Generated";
}
}  // namespace

class AfterTheRun : public ::testing::TestWithParam<Sample>
{
};

// The README's advice: the update folder deleted after a successful run.
// Made again empty, --undo takes the run back whole: the folders the moved
// files go back into are made again, and the collection is as before it.
TEST_P(AfterTheRun, TheUpdateFolderDeletedTheRunIsTakenBack)
{
    Collection c;
    laySample(c, GetParam());
    const Tree before = c.tree();
    ASSERT_EQ(c.run("", withArguments({"--yes"})).status, 0);
    unpackAgain(c, Tree());

    const RunResult undo = c.run("", UNDO);
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.err, "");
    expectCountsAddUp(undo);
    EXPECT_EQ(firstDifference(c.treeWithJournal(), before), "");
}

// The update unpacked again after a successful run: the start refuses and
// sends the user to --undo, which takes the run back: the unpacked files
// that are byte for byte those the run moved out count as back already.
TEST_P(AfterTheRun, TheUpdateUnpackedAgainTheRunIsTakenBack)
{
    Collection c;
    laySample(c, GetParam());
    const Tree before = c.tree();
    const Tree update = treeOf(c.abs("update"));
    ASSERT_EQ(c.run("", withArguments({"--yes"})).status, 0);
    unpackAgain(c, update);
    const RunResult again = c.run("", withArguments({"--yes"}));
    EXPECT_EQ(again.status, 255);
    EXPECT_TRUE(contains(again.err, "take that run back first with ``zarnupdate --undo''")) << again.err;

    const RunResult undo = c.run("", UNDO);
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.err, "");
    expectCountsAddUp(undo);
    EXPECT_FALSE(contains(undo.out, "already as before: 0,")) << undo.out;
    EXPECT_EQ(firstDifference(c.treeWithJournal(), before), "");
}

INSTANTIATE_TEST_SUITE_P(Samples, AfterTheRun, ::testing::Values(Sample::DEMO, Sample::GENERATED), sampleName);

// What stands where a moved file goes back is named as in the way, not the
// file (nor any file the user did not touch); both stay, and once it is out
// of the way the next undo takes back the rest.
TEST(AfterTheRunDemo, WhatStandsWhereAFileGoesBackIsNamed)
{
    struct Case
    {
        const char* name;
        const char* inTheWay;   // in the update folder unpacked again
        std::string message;
    };
    const Case cases[] = {
        {"another file", "Intro.sid",
         "In the way: ``../update/Intro.sid'' holds another file, where "
         "``../MUSICIANS/C/Cora_Lind/Intro.sid'' goes back.\n"},
        {"a file where a folder must be", "Nova_Keel",
         "In the way: ``../update/Nova_Keel'' is not a folder, and "
         "``../MUSICIANS/N/Nova_Keel/Deep_Blue.sid'' goes back inside it.\n"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Collection c;
        laySample(c, Sample::DEMO);
        const Tree before = c.tree();
        Tree update = treeOf(c.abs("update"));
        ASSERT_EQ(c.run("", withArguments({"--yes"})).status, 0);
        for (auto it = update.begin(); it != update.end();)
            it = it->first.compare(0, std::string(k.inTheWay).size(), k.inTheWay) == 0 ? update.erase(it) : ++it;
        update[k.inTheWay] = "the user's own";
        unpackAgain(c, update);

        const RunResult undo = c.run("", UNDO);
        EXPECT_EQ(undo.status, 255);
        EXPECT_TRUE(contains(undo.err, k.message)) << undo.err;
        EXPECT_FALSE(contains(undo.err, "changed since the run")) << undo.err;
        EXPECT_FALSE(contains(undo.err, "DOCUMENTS")) << undo.err;
        expectCountsAddUp(undo);
        EXPECT_EQ(c.read("update/" + std::string(k.inTheWay)), "the user's own");

        ASSERT_EQ(std::remove(c.abs("update/" + std::string(k.inTheWay)).c_str()), 0);
        const RunResult next = c.run("", UNDO);
        EXPECT_EQ(next.status, 0) << next.err;
        expectCountsAddUp(next);
        EXPECT_EQ(firstDifference(c.treeWithJournal(), before), "");
    }
}

// An undo stopped at any of its changes (the update folder deleted, so
// folders are made again on the way) has taken back part of a file's
// changes; the next undo takes back the rest.
TEST(AfterTheRunDemo, AnUndoStoppedAtAnyChangeIsCompletedByTheNext)
{
    int stops = 0;
    for (long at = 1;; ++at)
    {
        SCOPED_TRACE("undo stopped at change " + std::to_string(at));
        Collection c;
        laySample(c, Sample::DEMO);
        const Tree before = c.tree();
        ASSERT_EQ(c.run("", withArguments({"--yes"})).status, 0);
        unpackAgain(c, Tree());
        RunOptions stopped = stoppedAt(at, SIGKILL);
        stopped.arguments = UNDO.arguments;
        if (c.run("", stopped).status != -1)
            break;  // every change made: the undo was not stopped
        ++stops;
        const RunResult next = c.run("", UNDO);
        if (contains(next.err, "There is no run to take back"))
        {
            // Stopped while the journal was removed: the tree was back.
            EXPECT_EQ(firstDifference(c.tree(), before), "");
            continue;
        }
        EXPECT_EQ(next.status, 0) << next.err;
        expectCountsAddUp(next);
        EXPECT_EQ(firstDifference(c.treeWithJournal(), before), "");
    }
    EXPECT_GT(stops, 30);
}

namespace
{
// The tunes a stopped run's cut block wrote in place.
std::vector<std::string> writtenInTheCutBlock(const Collection& c)
{
    journal::Limits limits;
    limits.modes = 100;
    const journal::Journal j =
        journal::parse(fileContents(c.abs(".zarnupdate/Update47.journal")), "Update47.zrn", limits);
    std::vector<std::string> written;
    for (size_t i = j.changesDone; j.usable() && i < j.changes.size(); ++i)
    {
        const journal::Record change = j.changes[i];
        if (change.kind == journal::WRITE && !j.failed[i])
            written.push_back(change.path.substr(3));
    }
    return written;
}
}  // namespace

// A tune hard-linked outside the collection after the run (as cp -al
// snapshots do) gets its header back in a new file, as the run saves such a
// tune: the other name keeps what it holds. The same when continuing puts
// back what an interrupted block had written.
TEST(LinkedTune, ItsOtherNameKeepsWhatItHolds)
{
    {
        SCOPED_TRACE("undo");
        Collection c;
        laySample(c, Sample::DEMO);
        const Tree before = c.tree();
        ASSERT_EQ(c.run("", withArguments({"--yes"})).status, 0);
        const std::string snapshot = c.outside("snapshot.sid");
        ASSERT_EQ(link(c.abs("MUSICIANS/A/Artur_Old/Harbour.sid").c_str(), snapshot.c_str()), 0);
        const std::string linked = fileContents(snapshot);
        ASSERT_NE(linked, before.at("MUSICIANS/A/Artur_Old/Harbour.sid"));

        const RunResult undo = c.run("", UNDO);
        EXPECT_EQ(undo.status, 0) << undo.err;
        EXPECT_EQ(fileContents(snapshot), linked);
        EXPECT_EQ(firstDifference(c.treeWithJournal(), before), "");
    }
    Tree uninterrupted;
    {
        Collection c;
        buildJournalCollection(c, false);
        ASSERT_EQ(c.run("y\n").status, 0);
        uninterrupted = c.tree();
    }
    int continued = 0;
    for (long at = 1; at <= journalChangeCount(false) && continued < 2; ++at)
    {
        SCOPED_TRACE("continued after a kill after change " + std::to_string(at));
        Collection c;
        buildJournalCollection(c, false);
        ASSERT_EQ(c.run("y\n", stoppedAt(at, SIGKILL, true)).status, -1);
        const std::vector<std::string> written = writtenInTheCutBlock(c);
        if (written.empty())
            continue;
        ++continued;
        std::vector<std::pair<std::string, std::string>> snapshots;
        for (const std::string& path : written)
        {
            const std::string snapshot = c.outside("snapshot" + std::to_string(snapshots.size()));
            ASSERT_EQ(link(c.abs(path).c_str(), snapshot.c_str()), 0);
            snapshots.emplace_back(snapshot, fileContents(snapshot));
        }
        const RunResult next = c.run("y\ny\ny\n");
        EXPECT_EQ(next.status, 0) << next.err;
        for (const auto& snapshot : snapshots)
            EXPECT_EQ(fileContents(snapshot.first), snapshot.second);
        EXPECT_EQ(firstDifference(c.tree(), uninterrupted), "");
    }
    EXPECT_EQ(continued, 2);
}

namespace
{
enum class Made
{
    OUT_OF_STEP,  // a header written to a tune that is not there: each chain is left
    AS_BEFORE,    // a folder made that is not there: each change is as before already
};

// A journal of a finished run of count changes, each in a block of its
// own, written for c; its size.
size_t writeJournal(Collection& c, Made made, long count)
{
    const uint64_t seed = 0x5eed;
    std::string bytes = journal::encodeHeader(seed);
    auto add = [&](const journal::Record& record) { bytes += journal::encodeRecord(record, seed, bytes.size()); };
    journal::Record start;
    start.kind = journal::START;
    start.start.scriptName = "Update47.zrn";
    start.start.release = 50;
    start.start.lines = static_cast<int>(2 * count + 1);
    start.start.time = 1797400000;
    add(start);
    for (long i = 0; i < count; ++i)
    {
        journal::Record change;
        char name[32];
        std::snprintf(name, sizeof name, "%07ld", i);
        if (made == Made::OUT_OF_STEP)
        {
            change.kind = journal::WRITE;
            change.path = "../MUSICIANS/O/Tune_" + std::string(name) + ".sid";
            change.offset = 22;
            change.stat.size = 124;
            change.oldBytes = "a";
            change.newBytes = "b";
        }
        else
        {
            change.kind = journal::MAKE_DIR;
            change.path = "../MUSICIANS/M/Folder_" + std::string(name);
        }
        add(change);
        journal::Record done;
        done.kind = journal::BLOCK_DONE;
        done.done.nextLine = static_cast<unsigned>(2 * i + 2);
        add(done);
    }
    journal::Record finished;
    finished.kind = journal::FINISHED;
    finished.finishedTime = 1797400001;
    add(finished);
    c.standard().dir("MUSICIANS/O").dir("MUSICIANS/M");
    mkdir(c.abs(".zarnupdate").c_str(), 0700);
    writeBytes(c.abs(".zarnupdate/Update47.journal"), bytes);
    return bytes.size();
}

// The least processor time of a few undos of the journal, which stays.
double undoTime(const Collection& c)
{
    double least = 1e9;
    for (int i = 0; i < 3; ++i)
    {
        const RunResult undo = c.run("", UNDO);
        EXPECT_EQ(undo.status, 255) << undo.err;
        least = std::min(least, undo.cpuSeconds);
    }
    return least;
}
}  // namespace

// Chains left as found are not checked again and again: four times the
// chains take about four times as long (each left chain made the old plan
// walk the journal once more: sixteen times).
TEST(LargeJournal, ChainsOutOfStepTakeTimeInProportionToTheirNumber)
{
    Collection small, large;
    writeJournal(small, Made::OUT_OF_STEP, 5000);
    writeJournal(large, Made::OUT_OF_STEP, 20000);
    const RunResult undo = small.run("", UNDO);
    EXPECT_TRUE(contains(undo.out, ": 5000 changes, 0 to take back and 5000 to leave as found.\n")) << undo.out;
    const double smallTime = undoTime(small);
    const double largeTime = undoTime(large);
    EXPECT_LT(largeTime, 8 * smallTime) << smallTime << " s, then " << largeTime << " s";
}

// The peak memory of an undo grows with its journal by about the journal's
// size, no more (the old reader held each change in a structure of its own,
// at several times the bytes of its record).
TEST(LargeJournal, MemoryGrowsByAboutTheJournalsSize)
{
    if (builtWithAddressSanitizer())
        GTEST_SKIP() << "the sanitizer's own memory hides the tool's";
    Collection small, large;
    writeJournal(small, Made::AS_BEFORE, 10);
    const size_t size = writeJournal(large, Made::AS_BEFORE, 120000);
    const RunResult few = small.run("", UNDO);
    const RunResult many = large.run("", UNDO);
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_TRUE(contains(many.out, "Reverted: 0, already as before: 120000, left as found: 0, failed: 0."))
        << many.out;
    const long grown = many.peakKiB - few.peakKiB;
    EXPECT_LT(grown, static_cast<long>(size / 1024) + 16 * 1024)
        << "journal " << size / 1024 << " KiB, peak " << few.peakKiB << " KiB, then " << many.peakKiB << " KiB";
}

// A long undo shows how far it has got, on a terminal only, and clears the
// line when it is done.
TEST(LargeJournal, ProgressShowsOnATerminalOnly)
{
    Collection onTerminal, piped;
    writeJournal(onTerminal, Made::AS_BEFORE, 20000);
    writeJournal(piped, Made::AS_BEFORE, 20000);
    RunOptions terminal = UNDO;
    terminal.terminalOutput = true;
    const std::string shown = onTerminal.run("", terminal).out;
    EXPECT_TRUE(contains(shown, "\rChecking the run's changes: 100%")) << shown;
    EXPECT_TRUE(contains(shown, "\rTaking back: 100%")) << shown;
    EXPECT_TRUE(contains(shown, "Reverted: 0, already as before: 20000, left as found: 0, failed: 0.")) << shown;
    const RunResult undo = piped.run("", UNDO);
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_FALSE(contains(undo.out, "%")) << undo.out;
}
