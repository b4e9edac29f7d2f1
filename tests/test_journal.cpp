// The run journal from outside: undo, the refusal of a second application,
// continuing after a kill or a signal at every change of a run, and a run
// stopped because its journal cannot be written.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "Journal.h"
#include "harness.h"
#include "journal_collection.h"

using namespace zarntest;

namespace
{
const std::string WAYS_ON =
    "To go on from there, start the tool again; to take the run back, run ``zarnupdate --undo''.";

Tree uninterruptedResult(bool withError)
{
    Collection c;
    buildJournalCollection(c, withError);
    c.run("y\n");
    return c.tree();
}

bool hasJournal(const Collection& c)
{
    return c.exists(".zarnupdate");
}

// The paths of tree that are hidden temporary names.
std::vector<std::string> temporaryNames(const Tree& tree)
{
    std::vector<std::string> names;
    for (const auto& entry : tree)
    {
        const size_t slash = entry.first.rfind('/');
        const size_t name = slash == std::string::npos ? 0 : slash + 1;
        if (entry.first.compare(name, 9, ".zarntmp.") == 0)
            names.push_back(entry.first);
    }
    return names;
}
}  // namespace

class Journal : public ::testing::TestWithParam<bool>
{
};

TEST_P(Journal, UndoGivesBackTheTreeFromBeforeTheRun)
{
    const bool withError = GetParam();
    Collection c;
    buildJournalCollection(c, withError);
    const Tree before = c.treeWithJournal();
    const RunResult first = c.run("y\n");
    ASSERT_EQ(first.status, withError ? 255 : 0) << first.err;
    const Tree applied = c.tree();
    ASSERT_NE(applied, before);
    EXPECT_TRUE(hasJournal(c));

    const RunResult undo = c.run("", withArguments({"--undo", "--yes"}));
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.err, "");
    EXPECT_TRUE(contains(undo.out, "Taking back the run of Update47.zrn begun on ")) << undo.out;
    EXPECT_TRUE(contains(undo.out, withError ? ", finished with 1 error: " : ", finished with 0 errors: "));
    EXPECT_TRUE(contains(undo.out, ", already as before: 0, left as found: 0, failed: 0.\n"));
    EXPECT_TRUE(contains(undo.out, "The run is taken back; Update47.zrn can be applied again.\n"));
    // Nothing is left of the run, the journal included.
    EXPECT_EQ(c.treeWithJournal(), before);

    // Applied again, the update gives the same collection.
    EXPECT_EQ(c.run("y\n").status, first.status);
    EXPECT_EQ(c.tree(), applied);
    // And an undo with nothing to take back says so.
    EXPECT_EQ(c.run("", withArguments({"--undo", "--yes"})).status, 0);
    const RunResult nothing = c.run("", withArguments({"--undo", "--yes"}));
    EXPECT_EQ(nothing.status, 255);
    EXPECT_TRUE(contains(nothing.err, "There is no run to take back")) << nothing.err;
    EXPECT_EQ(c.treeWithJournal(), before);
}

TEST_P(Journal, ASecondStartAfterAFinishedRunChangesNothing)
{
    const bool withError = GetParam();
    Collection c;
    buildJournalCollection(c, withError);
    c.run("y\n");
    const Tree after = c.treeWithJournal();
    const RunResult again = c.run("y\ny\ny\n");
    EXPECT_EQ(again.status, 255);
    EXPECT_EQ(again.out, startupAccepted());
    if (withError)
    {
        // The script is still there: applying it again is refused.
        EXPECT_TRUE(contains(again.err, "Error: ``Update47.zrn'' was already applied on ")) << again.err;
        EXPECT_TRUE(contains(again.err, ", with 1 error.\nRunning it again would apply every change "
                                        "a second time. To apply it\nafresh, take that run back first "
                                        "with ``zarnupdate --undo''.\n"))
            << again.err;
    }
    else
    {
        // The script went into DOCUMENTS: the usual "no script" stop, and a line more.
        const std::string stop = "Error: No ZARN update script file ``UpdateXY.zrn'' found.\n"
                                 "``Update47.zrn'' was applied on ";
        EXPECT_EQ(again.err.rfind(stop, 0), 0u) << again.err;
        EXPECT_TRUE(contains(again.err, " UTC; ``zarnupdate --undo'' takes it back.\n")) << again.err;
    }
    EXPECT_EQ(c.treeWithJournal(), after);
}

// Each step looks at what it finds: a file the user changed after the run
// is left as it is and reported, a change the user took back himself counts
// as already as before, everything else is reverted.
TEST_P(Journal, UndoLeavesWhatTheUserChangedSinceAndSaysSo)
{
    const bool withError = GetParam();
    Collection c;
    buildJournalCollection(c, withError);
    Tree expected = c.tree();
    c.run("y\n");
    const std::string edited = journalTuneBytes("Edited By The User", true);
    c.file("MUSICIANS/A/InPlace.sid", edited);
    c.file("MUSICIANS/A/Whole.sid", "rewritten by the user");
    c.dir("MUSICIANS/Empty");  // the user made the removed directory again

    const RunResult undo = c.run("", withArguments({"--undo", "--yes"}));
    EXPECT_EQ(undo.status, 255);
    EXPECT_TRUE(contains(undo.out, ", already as before: 1, left as found: 2, failed: 0.\n")) << undo.out;
    EXPECT_TRUE(contains(undo.err, "Left as found, changed since the run: ``../MUSICIANS/A/InPlace.sid''\n"))
        << undo.err;
    EXPECT_TRUE(contains(undo.err, "changed since the run: ``../MUSICIANS/A/Whole.sid''\n")) << undo.err;
    EXPECT_TRUE(contains(undo.err, "``zarnupdate --undo'' can be run again.")) << undo.err;
    expected["MUSICIANS/A/InPlace.sid"] = edited;
    expected["MUSICIANS/A/Whole.sid"] = "rewritten by the user";
    EXPECT_EQ(c.tree(), expected);
    // The journal stays for another try, which reverts nothing more.
    EXPECT_TRUE(hasJournal(c));
    const RunResult again = c.run("", withArguments({"--undo", "--yes"}));
    EXPECT_EQ(again.status, 255);
    EXPECT_TRUE(contains(again.out, "Reverted: 0,")) << again.out;
    EXPECT_EQ(c.tree(), expected);
}

// A kill before or after each change of the run, then a start that goes on:
// the collection and the error log are those of a run never interrupted,
// and an undo of it gives back the tree from before the run. An undo right
// after the kill gives back that tree as well.
TEST_P(Journal, AKillAtAnyChangeIsContinuedOrUndoneExactly)
{
    const bool withError = GetParam();
    const long changes = journalChangeCount(withError);
    ASSERT_GT(changes, 10);
    const Tree uninterrupted = uninterruptedResult(withError);
    for (long at = 1; at <= changes; ++at)
    {
        for (const bool after : {false, true})
        {
            SCOPED_TRACE("change " + std::to_string(at) + (after ? " after" : " before"));
            Collection c;
            buildJournalCollection(c, withError);
            const Tree before = c.treeWithJournal();
            ASSERT_EQ(c.run("y\n", stoppedAt(at, SIGKILL, after)).status, -1);
            {
                Collection u;
                buildJournalCollection(u, withError);
                ASSERT_EQ(u.run("y\n", stoppedAt(at, SIGKILL, after)).status, -1);
                const RunResult undo = u.run("", withArguments({"--undo", "--yes"}));
                // Killed before its start record the run had begun nothing.
                if (!contains(undo.err, "There is no run to take back"))
                {
                    EXPECT_EQ(undo.status, 0) << undo.err;
                }
                EXPECT_EQ(u.treeWithJournal(), before);
            }
            // Also a run killed while it tidied up, its script already
            // put away, is continued. Only a kill after the very last
            // write, the finished record, leaves a run that is complete.
            const RunResult next = c.run("y\ny\ny\n");
            const bool finished = contains(next.err, "was applied on") ||
                                  contains(next.err, "was already applied on");
            EXPECT_TRUE(!finished || (at == changes && after)) << next.err;
            if (!finished)
            {
                EXPECT_EQ(next.status, withError ? 255 : 0) << next.out << next.err;
            }
            EXPECT_EQ(c.tree(), uninterrupted);
            // The continued run is taken back as a whole.
            EXPECT_EQ(c.run("", withArguments({"--undo", "--yes"})).status, 0);
            EXPECT_EQ(c.treeWithJournal(), before);
        }
    }
}

TEST_P(Journal, ASignalFinishesTheBlockAndTheRunGoesOnLater)
{
    const bool withError = GetParam();
    const long changes = journalChangeCount(withError);
    const Tree uninterrupted = uninterruptedResult(withError);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    {
        // Points inside the script run: signals before and after it have
        // their default effect.
        for (const long at : {changes / 4, changes / 2, changes * 2 / 3})
        {
            SCOPED_TRACE("signal " + std::to_string(signal) + " at change " + std::to_string(at));
            Collection c;
            buildJournalCollection(c, withError);
            const RunResult stopped = c.run("y\n", stoppedAt(at, signal));
            EXPECT_EQ(stopped.status, 130) << stopped.err;
            EXPECT_TRUE(contains(stopped.err, "\nStopped at line ")) << stopped.err;
            EXPECT_TRUE(contains(stopped.err, " of Update47.zrn.\n" + WAYS_ON + "\n")) << stopped.err;

            // No: nothing changes, both ways on are named.
            const Tree halfway = c.treeWithJournal();
            const RunResult no = c.run("y\nn\n");
            EXPECT_EQ(no.status, 0);
            EXPECT_TRUE(contains(no.out, "The previous run of Update47.zrn stopped at line ")) << no.out;
            EXPECT_TRUE(contains(no.out, "Nothing was changed. " + WAYS_ON + "\n")) << no.out;
            EXPECT_EQ(c.treeWithJournal(), halfway);

            const RunResult yes = c.run("y\ny\n");
            EXPECT_EQ(yes.status, withError ? 255 : 0) << yes.err;
            EXPECT_EQ(c.tree(), uninterrupted);
        }
    }
}

namespace
{
// A script of many blocks, so that the progress display writes while the
// run goes on.
void buildLongCollection(Collection& c)
{
    c.standard("5.0", JOURNAL_UPDATE - 1);
    std::string script = "MKDIR\n";
    for (int folder = 0; folder < 120; ++folder)
        script += "MUSICIANS/F" + std::to_string(folder) + "\n";
    c.script(JOURNAL_UPDATE, script);
}
}  // namespace

// zarnupdate -y | head: the reader ends halfway. The run stops after the
// block in hand as after SIGTERM, says why on standard error, and goes on
// or is taken back like any stopped run.
TEST(JournalSignals, AClosedOutputStopsTheRunAfterItsBlock)
{
    Collection whole;
    buildLongCollection(whole);
    const long changes = countedChanges(whole);
    ASSERT_GT(changes, 200);
    Collection c;
    buildLongCollection(c);
    const Tree before = c.treeWithJournal();

    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    RunOptions options = stoppedAt(changes / 2, SIGSTOP);
    options.outputFd = output[1];
    StartedRun run = c.start("y\n", options);
    close(output[1]);
    ASSERT_TRUE(run.waitUntilStopped());
    close(output[0]);
    // A run whose output is a pipe writes nothing while the script runs; it
    // asks a few times a second whether the reader is gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run.resume();
    const RunResult stopped = run.finish();
    EXPECT_EQ(stopped.status, 130) << stopped.err;
    EXPECT_TRUE(contains(stopped.err, "\nStandard output was closed, so the run stopped after the block in hand.\n"
                                      "Stopped at line "))
        << stopped.err;
    EXPECT_TRUE(contains(stopped.err, " of Update47.zrn.\n" + WAYS_ON + "\n")) << stopped.err;
    EXPECT_NE(c.tree(), before);
    EXPECT_NE(c.tree(), whole.tree());

    const RunResult continued = c.run("y\ny\n");
    EXPECT_EQ(continued.status, 0) << continued.err;
    EXPECT_EQ(c.tree(), whole.tree());
    EXPECT_EQ(c.run("", withArguments({"--undo", "--yes"})).status, 0);
    EXPECT_EQ(c.treeWithJournal(), before);
}

INSTANTIATE_TEST_SUITE_P(Runs, Journal, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithAnError" : "WithoutErrors";
                         });

// A tune rewritten whole gets a temporary name, which is then renamed over
// the tune. Killed between the two, the run leaves that name in the
// journal's folder, never in the collection; continuing the run and taking
// it back each remove it.
TEST(JournalStaging, AKillBeforeTheRenameLeavesNoNameInTheCollection)
{
    const long changes = journalChangeCount(false);
    const Tree uninterrupted = uninterruptedResult(false);
    int killsInTheWindow = 0;
    for (long at = 1; at <= changes; ++at)
    {
        Collection c;
        buildJournalCollection(c, false);
        const Tree before = c.treeWithJournal();
        ASSERT_EQ(c.run("y\n", stoppedAt(at, SIGKILL, true)).status, -1);
        const std::vector<std::string> staged = temporaryNames(c.treeWithJournal());
        if (staged.empty())
            continue;
        SCOPED_TRACE("killed after change " + std::to_string(at));
        ++killsInTheWindow;
        ASSERT_EQ(staged.size(), 1u);
        EXPECT_EQ(staged[0].rfind(".zarnupdate/.zarntmp.", 0), 0u) << staged[0];
        EXPECT_EQ(c.read(staged[0]), uninterrupted.at("MUSICIANS/A/Whole.sid"));
        EXPECT_EQ(c.read("MUSICIANS/A/Whole.sid"), before.at("MUSICIANS/A/Whole.sid"));

        Collection u;
        buildJournalCollection(u, false);
        ASSERT_EQ(u.run("y\n", stoppedAt(at, SIGKILL, true)).status, -1);
        ASSERT_EQ(temporaryNames(u.treeWithJournal()).size(), 1u);
        const RunResult undo = u.run("", withArguments({"--undo", "--yes"}));
        EXPECT_EQ(undo.status, 0) << undo.err;
        EXPECT_EQ(u.treeWithJournal(), before);

        const RunResult next = c.run("y\ny\n");
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(c.tree(), uninterrupted);
        EXPECT_TRUE(temporaryNames(c.treeWithJournal()).empty());
    }
    EXPECT_EQ(killsInTheWindow, 1);  // the run has one whole save
}

TEST(JournalStart, WithoutAJournalTheRunIsTheSame)
{
    Collection c;
    buildJournalCollection(c, false);
    const RunResult journalled = c.run("y\n");
    Collection plain;
    buildJournalCollection(plain, false);
    const RunResult without = plain.run("y\n", withArguments({"--no-journal"}));
    EXPECT_EQ(without.out, journalled.out);
    EXPECT_EQ(without.err, journalled.err);
    EXPECT_EQ(without.status, journalled.status);
    EXPECT_EQ(plain.treeWithJournal(), c.tree());
    EXPECT_FALSE(hasJournal(plain));
    // Without a journal a second start ends with the "no script" stop alone.
    const RunResult again = plain.run("y\n", withArguments({"--no-journal"}));
    EXPECT_EQ(again.err, "Error: No ZARN update script file ``UpdateXY.zrn'' found.\n");
}

TEST(JournalStart, AJournalThatCannotBeMadeStopsTheRunBeforeAnyChange)
{
    Collection c;
    buildJournalCollection(c, true);
    c.file(".zarnupdate", "a file in the journal folder's place");
    const Tree before = c.treeWithJournal();
    const RunResult r = c.run("y\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Error: The run journal's folder cannot be trusted: ``../.zarnupdate'' is not a directory.\n"
                     "Nothing was changed. Check that folder, or remove it to give up taking a run back.\n");
    EXPECT_EQ(c.treeWithJournal(), before);
}

// No file may grow beyond a few hundred bytes (the captured output
// neither): the run stops before
// the change whose record could not be written, and an undo takes back all
// that was made.
TEST(JournalStart, AJournalWriteThatFailsStopsTheRunBeforeItsChange)
{
    for (const long long limit : {500LL, 800LL, 1100LL})
    {
        SCOPED_TRACE(limit);
        Collection c;
        buildJournalCollection(c, false);
        const Tree before = c.treeWithJournal();
        RunOptions options;
        options.fileSizeLimit = limit;
        const RunResult r = c.run("y\n", options);
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(contains(r.err, "Error: Could not write the run journal ``../.zarnupdate/Update47.journal'' ("))
            << r.err;
        EXPECT_TRUE(contains(r.err, "). The run stopped before its next change.\n" + WAYS_ON)) << r.err;
        EXPECT_EQ(c.run("", withArguments({"--undo", "--yes"})).status, 0);
        EXPECT_EQ(c.treeWithJournal(), before);
    }
}

TEST(JournalStart, AJournalOfAnotherScriptIsNotTakenForThisOne)
{
    Collection c;
    buildJournalCollection(c, true);
    c.run("y\n");
    c.script(JOURNAL_UPDATE, "; another script of the same name\n");
    const Tree before = c.treeWithJournal();
    const RunResult r = c.run("y\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(contains(r.err, "'' does not belong to this\n``Update47.zrn'' or cannot be read.")) << r.err;
    EXPECT_EQ(c.treeWithJournal(), before);
}

// Two updates applied one after the other (within the same second, as a
// script may do it): undo takes back the later one first, then the earlier.
TEST(JournalStart, UndoTakesBackTheLaterOfTwoUpdatesFirst)
{
    Collection c;
    buildJournalCollection(c, false);
    const Tree before = c.treeWithJournal();
    ASSERT_EQ(c.run("y\n").status, 0);
    const Tree afterFirst = c.tree();
    c.script(JOURNAL_UPDATE + 1, "MKDIR\nMUSICIANS/Z\n");
    ASSERT_EQ(c.run("y\n").status, 0);
    ASSERT_TRUE(c.exists("MUSICIANS/Z"));

    const RunResult later = c.run("", withArguments({"--undo", "--yes"}));
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_TRUE(contains(later.out, "Taking back the run of Update48.zrn")) << later.out;
    EXPECT_FALSE(c.exists("MUSICIANS/Z"));
    EXPECT_TRUE(c.exists("update/Update48.zrn"));

    ASSERT_EQ(std::remove(c.abs("update/Update48.zrn").c_str()), 0);
    EXPECT_EQ(c.tree(), afterFirst);
    const RunResult earlier = c.run("", withArguments({"--undo", "--yes"}));
    EXPECT_EQ(earlier.status, 0) << earlier.err;
    EXPECT_TRUE(contains(earlier.out, "Taking back the run of Update47.zrn")) << earlier.out;
    EXPECT_EQ(c.treeWithJournal(), before);
}

// Records read back: what the writer encodes, the reader gives back, field
// for field, with the failure mark on its change and the block position.
TEST(JournalRecords, AreReadBackAsWritten)
{
    const uint64_t seed = 0x1234567890abcdefULL;
    std::string bytes = journal::encodeHeader(seed);
    auto add = [&](const journal::Record& record) { bytes += journal::encodeRecord(record, seed, bytes.size()); };
    journal::Record start;
    start.kind = journal::START;
    start.start.scriptName = "Update47.zrn";
    start.start.scriptSize = 12;
    start.start.scriptHash = journal::hashBytes("twelve bytes", 12);
    start.start.release = 50;
    start.start.lines = 3;
    start.start.time = 1700000000;
    add(start);
    journal::Record made;
    made.kind = journal::MAKE_DIR;
    made.path = "../A dir\nwith a line end";
    add(made);
    journal::Record done;
    done.kind = journal::BLOCK_DONE;
    done.done.nextLine = 2;
    done.done.mode = 9;
    done.done.errors = 1;
    done.done.logLength = 40;
    add(done);
    journal::Record move;
    move.kind = journal::MOVE;
    move.path = "../from";
    move.other = "../to";
    move.stat.size = 5;
    move.stat.seconds = -3;
    add(move);
    journal::Record failed;
    failed.kind = journal::FAILED;
    add(failed);

    journal::Limits limits;
    limits.modes = 20;
    const journal::Journal j = journal::parse(bytes, "Update47.zrn", limits);
    ASSERT_EQ(j.state, journal::State::INTACT) << journal::refusalText(j);
    EXPECT_EQ(j.start.scriptName, "Update47.zrn");
    EXPECT_EQ(j.start.scriptHash, start.start.scriptHash);
    EXPECT_EQ(j.start.release, 50u);
    EXPECT_EQ(j.start.lines, 3);
    ASSERT_EQ(j.changes.size(), 2u);
    EXPECT_EQ(j.changes[0].kind, 'M');
    EXPECT_EQ(j.changes[0].path, made.path);
    EXPECT_FALSE(j.failed[0]);
    EXPECT_EQ(j.changes[1].kind, 'V');
    EXPECT_EQ(j.changes[1].other, "../to");
    EXPECT_EQ(j.changes[1].stat.size, 5u);
    EXPECT_EQ(j.changes[1].stat.seconds, -3);
    EXPECT_TRUE(j.failed[1]);
    ASSERT_TRUE(j.haveDone);
    EXPECT_EQ(j.changesDone, 1u);
    EXPECT_EQ(j.lastDone.nextLine, 2u);
    EXPECT_EQ(j.lastDone.errors, 1);
    EXPECT_EQ(j.lastDone.logLength, 40u);
    EXPECT_FALSE(j.finished);
    // Cut before or inside its start record, a journal is none.
    EXPECT_EQ(journal::parse("", "Update47.zrn", limits).state, journal::State::ABSENT);
    EXPECT_EQ(journal::parse(bytes.substr(0, 20), "Update47.zrn", limits).state, journal::State::ABSENT);
    EXPECT_EQ(journal::parse(bytes.substr(0, 40), "Update47.zrn", limits).state, journal::State::ABSENT);
}
// A file the user put where the run removed one is not the removed file: it
// stays, and so does the removed file in the journal's keeping, for the next
// try once the user has sorted it out.
TEST(JournalUndo, AnotherFileWhereTheRunRemovedOneKeepsBoth)
{
    Collection c;
    buildJournalCollection(c, false);
    const Tree before = c.tree();
    ASSERT_EQ(c.run("y\n").status, 0);
    c.file("MUSICIANS/A/Gone.sid", "put here by the user");
    const RunResult undo = c.run("", withArguments({"--undo", "--yes"}));
    EXPECT_EQ(undo.status, 255);
    EXPECT_TRUE(contains(undo.err, "In the way: ``../MUSICIANS/A/Gone.sid'' holds another file, where the file "
                                   "the run removed goes back.\n"))
        << undo.err;
    EXPECT_EQ(c.read("MUSICIANS/A/Gone.sid"), "put here by the user");

    ASSERT_EQ(std::remove(c.abs("MUSICIANS/A/Gone.sid").c_str()), 0);
    const RunResult again = c.run("", withArguments({"--undo", "--yes"}));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(c.tree(), before);
}

// --undo takes back a run of the collection whose update directory it is
// started in, as a run works on it. Started in the main directory it stops
// as a run does there: it neither locks the folder above nor reads the
// collection's journal folder as an update directory's.
TEST(JournalUndo, StartedInTheMainDirectoryStopsAsARunDoes)
{
    Collection c;
    buildJournalCollection(c, false);
    const Tree before = c.treeWithJournal();
    ASSERT_EQ(c.run("y\n").status, 0);
    const Tree applied = c.treeWithJournal();
    RunOptions inMainDirectory = withArguments({"--undo", "--yes"});
    inMainDirectory.cwdRel = ".";
    const RunResult undo = c.run("", inMainDirectory);
    EXPECT_EQ(undo.status, 255);
    EXPECT_EQ(undo.out, "\nZARN Update Tool   Version 2.8.5\n\n");
    EXPECT_EQ(undo.err,
              "Could not locate ZARN documents directory.\n"
              "Could not locate ZARN update directory.\n"
              "\n"
              "Error: zarnupdate must be run from within the ZARN update directory.\n"
              "The collection's update folder is ``update'': cd update\n");
    EXPECT_EQ(c.treeWithJournal(), applied);

    EXPECT_EQ(c.run("", withArguments({"--undo", "--yes"})).status, 0);
    EXPECT_EQ(c.treeWithJournal(), before);
}

// A journal an earlier build left in the update directory, in its format
// version 1: never acted on, by a start or by an undo.
TEST(JournalVersions, AnOlderFormatIsRefusedAsTooOld)
{
    Collection c;
    buildJournalCollection(c, false);
    c.file("update/.zarnupdate/Update47.journal", "ZJ1 12:Update47.zrn 1 1 50 1 1\nC 22:../../outside/keep.txt\n");
    const Tree before = c.treeWithJournal();
    const std::string refusal =
        "Error: The run journal ``.zarnupdate/Update47.journal'' is of format version 1, which this "
        "version of zarnupdate does not read (too old).\n";
    const RunResult start = c.run("y\n");
    EXPECT_EQ(start.status, 255);
    EXPECT_EQ(start.err.rfind(refusal, 0), 0u) << start.err;
    const RunResult undo = c.run("", withArguments({"--undo", "--yes"}));
    EXPECT_EQ(undo.status, 255);
    EXPECT_EQ(undo.err.rfind(refusal, 0), 0u) << undo.err;
    EXPECT_EQ(c.treeWithJournal(), before);
}
