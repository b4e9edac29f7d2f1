// The remaining ways a start meets another process or ends early: two starts
// on one collection at once, a file-size limit, and the named stand-ins of
// new contents left by a run that stops from inside a change.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "RunLock.h"
#include "harness.h"
#include "tunebuilder.h"

using namespace zarntest;

namespace
{
const int UPDATE = 47;
const int WHOLE_SAVES = 3;
const std::string VERSION_BANNER = "\nZARN Update Tool   Version 2.8.5\n\n";
const std::string WARNING_PROMPT =
    "Errors will likely occur if you continue.\nDo you wish to continue? (y/n) : ";

std::string tuneText(const std::string& title, bool wholeSave)
{
    TuneImage tune;
    tune.name = title;
    tune.data.assign(9000, 0x60);  // more than the file-size limits below
    if (!wholeSave)
        tune.withLoadAddressInData();  // the header is written in place
    const std::vector<ubyte> bytes = tune.bytes();
    return std::string(bytes.begin(), bytes.end());
}

// Whole-file saves (each staged), a header written in place, a directory
// made, a move and a delete. The installed release is not the one the
// script requires, so the run asks a second time after the lock is taken.
void buildCollection(Collection& c)
{
    c.standard("4.9", UPDATE - 1);
    std::string script = "#PreviousVersion: 5.0\n#ResultingVersion: 5.1\nTITLE\n";
    for (int i = 1; i <= WHOLE_SAVES; ++i)
    {
        const std::string path = "MUSICIANS/A/Whole" + std::to_string(i) + ".sid";
        c.file(path, tuneText("Whole " + std::to_string(i), true));
        script += path + "\nNew Title " + std::to_string(i) + "\n";
    }
    c.file("MUSICIANS/A/InPlace.sid", tuneText("In Place", false));
    c.file("MUSICIANS/A/Gone.sid", "to be deleted");
    c.file("update/New.sid", tuneText("New", false));
    script +=
        "MUSICIANS/A/InPlace.sid\nTitle Written In Place\n"
        "MKDIR\nMUSICIANS/C\n"
        "MOVE\nupdate/New.sid\nMUSICIANS/C/\n"
        "DELETE\nMUSICIANS/A/Gone.sid\n";
    c.script(UPDATE, script);
}

const std::string BOTH_PROMPTS = "y\ny\n";

RunResult runAlone(Tree& tree)
{
    Collection alone;
    buildCollection(alone);
    const RunResult result = alone.run(BOTH_PROMPTS);
    tree = alone.tree();
    return result;
}

RunOptions withArguments(const std::vector<std::string>& arguments)
{
    RunOptions options;
    options.arguments = arguments;
    return options;
}

void addPreload(RunOptions& options, const std::string& library)
{
    std::string& preload = options.environment["LD_PRELOAD"];
    preload = preload.empty() ? library : preload + " " + library;
}

// Raises signal (times times) at the tool's stopAt-th change or journal
// write, as the stop preload counts them.
void stopAt(RunOptions& options, long stopAt, int signal, int times = 1)
{
    addPreload(options, ZARN_STOP_PRELOAD);
    options.environment["ZARN_STOP_JOURNAL"] = "1";
    options.environment["ZARN_STOP_AT"] = std::to_string(stopAt);
    options.environment["ZARN_STOP_SIGNAL"] = std::to_string(signal);
    options.environment["ZARN_STOP_TIMES"] = std::to_string(times);
}

// Unnamed files refused, and with them what else the refuse preload takes.
RunOptions refusing(const std::vector<std::string>& refusals)
{
    RunOptions options;
    addPreload(options, ZARN_REFUSE_PRELOAD);
    for (const std::string& variable : refusals)
        options.environment[variable] = "1";
    return options;
}

// The changes and journal writes of a whole run under options.
long callCount(RunOptions options)
{
    Collection c;
    buildCollection(c);
    addPreload(options, ZARN_STOP_PRELOAD);
    options.environment["ZARN_STOP_JOURNAL"] = "1";
    options.environment["ZARN_STOP_COUNT"] = c.outside("count");
    c.run(BOTH_PROMPTS, options);
    std::ifstream in(c.outside("count"));
    long count = 0;
    in >> count;
    return count;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::vector<std::string> temporaryNames(const Tree& tree)
{
    std::vector<std::string> names;
    for (const auto& entry : tree)
        if (contains(entry.first, ".zarntmp."))
            names.push_back(entry.first);
    return names;
}

std::string refusalOf(int pid)
{
    return "Error: Another run of zarnupdate is working on this collection (process " +
           std::to_string(pid) + ").\n";
}
}  // namespace

// --- The lock itself ----------------------------------------------------------

TEST(RunLock, IsTakenOncePerOpenAndNamesItsHolder)
{
    TempDir dir;
    runlock::Attempt first = runlock::lockDirectory(dir.path().c_str());
    ASSERT_EQ(first.outcome, runlock::Outcome::TAKEN);
    const runlock::Attempt second = runlock::lockDirectory(dir.path().c_str());
    EXPECT_EQ(second.outcome, runlock::Outcome::HELD_ELSEWHERE);
    EXPECT_EQ(second.holder, getpid());
    EXPECT_FALSE(second.fd.isOpen());

    first.fd.close();
    EXPECT_EQ(runlock::lockDirectory(dir.path().c_str()).outcome, runlock::Outcome::TAKEN);

    struct stat info;
    ASSERT_EQ(stat(dir.path().c_str(), &info), 0);
    EXPECT_EQ(runlock::lockHolder(info.st_dev, info.st_ino), 0);
    EXPECT_EQ(runlock::lockDirectory(dir.file("missing").c_str()).outcome,
              runlock::Outcome::UNAVAILABLE);
    ASSERT_TRUE(writeFileBytes(dir.file("file"), {1}));
    EXPECT_EQ(runlock::lockDirectory(dir.file("file").c_str()).outcome,
              runlock::Outcome::UNAVAILABLE);
}

// --- Two starts at once -------------------------------------------------------

namespace
{
enum class Hold
{
    AT_A_PROMPT,  // the second prompt, after the lock is taken
    MID_RUN,      // stopped at a change in the middle of the script run
};

struct SecondStart
{
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    bool refused;
    std::string out;  // when refused
};

const SecondStart SECOND_STARTS[] = {
    {"Run", {}, BOTH_PROMPTS, true, startupAccepted()},
    {"AnsweringYes", {"-y"}, "", true, startupText() + "y\n\n"},
    {"NoJournal", {"--no-journal"}, BOTH_PROMPTS, true, startupAccepted()},
    // A dry run answers the prompts itself and reads the tree the other run
    // is changing: it waits its turn like a run.
    {"DryRun", {"--dry-run"}, "", true, startupText() + "y\n\n"},
    {"Undo", {"--undo"}, "", true, VERSION_BANNER},
    {"Version", {"--version"}, "", false, ""},
    {"Help", {"--help"}, "", false, ""},
};

struct TwoStartsCase
{
    Hold hold;
    SecondStart second;
};

std::vector<TwoStartsCase> twoStartsCases()
{
    std::vector<TwoStartsCase> cases;
    for (const Hold hold : {Hold::AT_A_PROMPT, Hold::MID_RUN})
        for (const SecondStart& second : SECOND_STARTS)
            cases.push_back({hold, second});
    return cases;
}

void PrintTo(const TwoStartsCase& param, std::ostream* out)
{
    *out << (param.hold == Hold::MID_RUN ? "mid-run, " : "at a prompt, ") << param.second.name;
}

class TwoStarts : public ::testing::TestWithParam<TwoStartsCase>
{
};
}  // namespace

// While one run holds the collection, a second start that may change it is
// refused with nothing changed; help and version are not held up. The first
// run then finishes exactly as it would alone, and its run can be taken back.
TEST_P(TwoStarts, TheSecondIsRefusedAndTheFirstFinishesAsAlone)
{
    const TwoStartsCase& param = GetParam();
    Tree aloneTree;
    const RunResult alone = runAlone(aloneTree);
    ASSERT_EQ(alone.status, 0) << alone.err;

    Collection c;
    buildCollection(c);
    const Tree before = c.treeWithJournal();
    RunOptions firstOptions;
    if (param.hold == Hold::MID_RUN)
        stopAt(firstOptions, 6, SIGSTOP);
    StartedRun first = c.start(param.hold == Hold::MID_RUN ? BOTH_PROMPTS : "y\n", firstOptions);
    if (param.hold == Hold::MID_RUN)
        ASSERT_TRUE(first.waitUntilStopped());
    else
        ASSERT_TRUE(first.waitForOutput(WARNING_PROMPT));

    const Tree held = c.treeWithJournal();
    const RunResult second = c.run(param.second.input, withArguments(param.second.arguments));
    if (param.second.refused)
    {
        EXPECT_EQ(second.status, 255);
        EXPECT_EQ(second.err, refusalOf(first.pid()));
        EXPECT_EQ(second.out, param.second.out);
    }
    else
    {
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(second.err, "");
    }
    EXPECT_EQ(c.treeWithJournal(), held);

    if (param.hold == Hold::MID_RUN)
        first.resume();
    else
        first.send("y\n");
    const RunResult firstResult = first.finish();
    EXPECT_EQ(firstResult.out, alone.out);
    EXPECT_EQ(firstResult.err, alone.err);
    EXPECT_EQ(firstResult.status, alone.status);
    EXPECT_EQ(c.tree(), aloneTree);

    const RunResult undo = c.run("", withArguments({"--undo", "--yes"}));
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(c.treeWithJournal(), before);
}

INSTANTIATE_TEST_SUITE_P(Holds, TwoStarts, ::testing::ValuesIn(twoStartsCases()),
                         [](const ::testing::TestParamInfo<TwoStartsCase>& info) {
                             return std::string(info.param.hold == Hold::MID_RUN ? "MidRun"
                                                                                 : "AtAPrompt") +
                                    info.param.second.name;
                         });

// A run stopped by a kill holds nothing: the next start goes on with it.
TEST(TwoStarts, AKilledRunLeavesNoLock)
{
    Tree aloneTree;
    runAlone(aloneTree);
    Collection c;
    buildCollection(c);
    RunOptions killed;
    stopAt(killed, 6, SIGKILL);
    ASSERT_EQ(c.run(BOTH_PROMPTS, killed).status, -1);
    const RunResult next = c.run("y\ny\ny\n");
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(c.tree(), aloneTree);
}

// --- A file-size limit --------------------------------------------------------

// A write beyond the limit fails like any write instead of ending the
// process by SIGXFSZ: the run says so and ends with 255. The collection is
// then consistent: a run its journal stopped is continued without the
// limit, and either way --undo gives back the tree from before.
TEST(FileSizeLimit, AWriteBeyondItFailsWithAMessage)
{
    for (const bool journal : {true, false})
    {
        for (const long long limit : {200LL, 1000LL, 4000LL, 8192LL})
        {
            SCOPED_TRACE(std::to_string(limit) + (journal ? "" : " without a journal"));
            Collection c;
            buildCollection(c);
            const Tree before = c.treeWithJournal();
            RunOptions options;
            options.fileSizeLimit = limit;
            if (!journal)
                options.arguments = {"--no-journal"};
            const RunResult r = c.run(BOTH_PROMPTS, options);
            EXPECT_EQ(r.status, 255) << r.err;
            const bool stopped = contains(r.err, "Error: Could not write the run journal");
            EXPECT_TRUE(stopped || contains(r.err, " errors encountered.\n")) << r.err;
            EXPECT_EQ(temporaryNames(c.treeWithJournal()), std::vector<std::string>());
            if (!journal)
                continue;
            if (stopped)
            {
                const RunResult next = c.run("y\ny\ny\n");
                EXPECT_TRUE(next.status == 0 || next.status == 255) << next.err;
                EXPECT_FALSE(contains(next.err, "Error:")) << next.err;
            }
            const RunResult undo = c.run("", withArguments({"--undo", "--yes"}));
            EXPECT_EQ(undo.status, 0) << undo.err;
            EXPECT_EQ(c.treeWithJournal(), before);
        }
    }
}

// --- Named stand-ins ----------------------------------------------------------

// Where unnamed files are refused, new contents are staged under a hidden
// name beside the tune. A run stopped from inside the change that staged
// one (its journal cannot keep the old tune, or cannot be written) removes
// it on the way out, and --undo then gives back the tree from before.
TEST(StandIns, NoneIsLeftWhenTheRunStopsInsideAChange)
{
    std::vector<RunOptions> stops;
    // Nothing can keep the old tune: no link, and the copy fails.
    stops.push_back(refusing({"ZARN_REFUSE_TMPFILE", "ZARN_REFUSE_LINK", "ZARN_FAIL_COPY"}));
    // The journal is cut short by a full disk at each of a range of points.
    for (long long limit = 300; limit <= 1500; limit += 150)
    {
        stops.push_back(refusing({"ZARN_REFUSE_TMPFILE"}));
        stops.back().fileSizeLimit = limit;
    }
    int stoppedInAChange = 0;
    for (const RunOptions& options : stops)
    {
        SCOPED_TRACE("file size limit " + std::to_string(options.fileSizeLimit));
        Collection c;
        buildCollection(c);
        const Tree before = c.treeWithJournal();
        const RunResult r = c.run(BOTH_PROMPTS, options);
        EXPECT_EQ(r.status, 255) << r.err;
        stoppedInAChange += contains(r.err, "Error: Could not write the run journal");
        EXPECT_EQ(temporaryNames(c.treeWithJournal()), std::vector<std::string>());
        const RunResult undo = c.run("", withArguments({"--undo", "--yes"}));
        EXPECT_EQ(undo.status, 0) << undo.err;
        EXPECT_EQ(c.treeWithJournal(), before);
    }
    EXPECT_GT(stoppedInAChange, 1);
}

// A second Ctrl-C ends the run at once, and a signal outside the journal's
// care (a run without a journal) ends it by default: at every change or
// journal write, the stand-in staged then goes with the process.
TEST(StandIns, NoneIsLeftWhenASignalEndsTheRun)
{
    struct SignalCase
    {
        const char* name;
        bool journal;
        int signal;
        int times;
    };
    const SignalCase cases[] = {
        {"a second interrupt", true, SIGINT, 2},
        {"a termination without a journal", false, SIGTERM, 1},
        {"an interrupt without a journal", false, SIGINT, 1},
    };
    for (const SignalCase& signalCase : cases)
    {
        RunOptions counting = refusing({"ZARN_REFUSE_TMPFILE"});
        if (!signalCase.journal)
            counting.arguments = {"--no-journal"};
        const long calls = callCount(counting);
        ASSERT_GT(calls, WHOLE_SAVES);
        for (long at = 1; at <= calls; ++at)
        {
            SCOPED_TRACE(std::string(signalCase.name) + " at call " + std::to_string(at));
            Collection c;
            buildCollection(c);
            RunOptions options = counting;
            stopAt(options, at, signalCase.signal, signalCase.times);
            const RunResult r = c.run(BOTH_PROMPTS, options);
            EXPECT_NE(r.status, 0);
            EXPECT_EQ(temporaryNames(c.treeWithJournal()), std::vector<std::string>());
        }
    }
}
