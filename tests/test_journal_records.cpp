// What the run journal records and what it accepts back: every shape of
// script a run can meet is recorded so that the run continues and is taken
// back; records a run cannot have written are refused whatever their
// checksums; and a change the journal cannot record does not stop the run.
#include <gtest/gtest.h>

#include <csignal>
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
const std::string UNDO_ANSWERS = "";
const std::string CONTINUE_ANSWERS = "y\ny\ny\n";

RunOptions undoOptions()
{
    return withArguments({"--undo", "--yes"});
}

// --- Script shapes -------------------------------------------------------------

// A few blocks with changes of every common kind, each line ending in LF.
const std::string SCRIPT_HEAD = "#PreviousVersion: 5.0\n#ResultingVersion: 5.1\n";
const std::string SCRIPT_BODY =
    "TITLE\n"
    "MUSICIANS/A/InPlace.sid\n"
    "New Title\n"
    "DELETE\n"
    "MUSICIANS/A/Gone.sid\n"
    "MKDIR\n"
    "MUSICIANS/C\n"
    "MOVE\n"
    "update/New.sid\n"
    "MUSICIANS/C/\n";

std::string withLineEnds(const std::string& text, const std::string& lineEnd)
{
    std::string out;
    for (const char ch : text)
        out += ch == '\n' ? lineEnd : std::string(1, ch);
    return out;
}

struct ScriptShape
{
    const char* name;
    std::string script;
};

void PrintTo(const ScriptShape& shape, std::ostream* out)
{
    *out << shape.name;
}

const std::string FULL = SCRIPT_HEAD + SCRIPT_BODY;

const ScriptShape SCRIPT_SHAPES[] = {
    {"Plain", FULL},
    {"TrailingComments", FULL + "\n; end of update\n# really\n"},
    {"TrailingBlankLines", FULL + "\n  \n\t\n\n"},
    {"TrailingCommentWithoutLineEnd", FULL + "; end of update"},
    {"NoFinalLineEnd", FULL.substr(0, FULL.size() - 1)},
    {"CrLfLineEnds", withLineEnds(FULL + "\n; end of update\n", "\r\n")},
    {"CrLineEnds", withLineEnds(FULL + "; end of update\n\n", "\r")},
    {"AKeywordWithNoBlockAtTheEnd", FULL + "DELETE\n"},
    {"ABlockCutShortAtTheEnd", FULL + "MOVE\nupdate/Missing.sid\n"},
    {"CommentsOnly", SCRIPT_HEAD + "; nothing in this update\n\n; the end\n"},
};

void buildShapeCollection(Collection& c, const std::string& script)
{
    c.standard("5.0", JOURNAL_UPDATE - 1);
    c.file("MUSICIANS/A/InPlace.sid", journalTuneBytes("In Place", true));
    c.file("MUSICIANS/A/Gone.sid", "to be deleted");
    c.file("update/New.sid", journalTuneBytes("New", true));
    c.script(JOURNAL_UPDATE, script);
}

class ScriptShapes : public ::testing::TestWithParam<ScriptShape>
{
};
}  // namespace

// Run whole, or stopped by a signal at any change and continued, a script
// ends as the run never stopped would leave it, and an undo gives back the
// tree from before, journal folder included.
TEST_P(ScriptShapes, RunContinuedAtEveryBlockAndTakenBack)
{
    const ScriptShape& shape = GetParam();
    Collection whole;
    buildShapeCollection(whole, shape.script);
    const Tree before = whole.treeWithJournal();
    const RunResult run = whole.run("y\n");
    ASSERT_TRUE(run.status == 0 || run.status == 255) << run.err;
    const Tree applied = whole.tree();
    const RunResult undo = whole.run(UNDO_ANSWERS, undoOptions());
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(firstDifference(whole.treeWithJournal(), before), "");

    Collection counted;
    buildShapeCollection(counted, shape.script);
    const long changes = countedChanges(counted);
    ASSERT_GT(changes, 3);
    for (long at = 1; at <= changes; ++at)
    {
        SCOPED_TRACE("stopped at change " + std::to_string(at));
        Collection c;
        buildShapeCollection(c, shape.script);
        c.run("y\n", stoppedAt(at, SIGTERM));
        const RunResult next = c.run(CONTINUE_ANSWERS);
        EXPECT_EQ(next.status, run.status) << next.out << next.err;
        EXPECT_EQ(firstDifference(c.tree(), applied), "");
        const RunResult back = c.run(UNDO_ANSWERS, undoOptions());
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(firstDifference(c.treeWithJournal(), before), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ScriptShapes, ::testing::ValuesIn(SCRIPT_SHAPES),
                         [](const ::testing::TestParamInfo<ScriptShape>& info) { return info.param.name; });

namespace
{
void appendRecord(std::string& bytes, const journal::Record& record, uint64_t seed)
{
    bytes += journal::encodeRecord(record, seed, bytes.size());
}

// A journal's header and start record, as the tool writes them.
std::string journalStart(uint64_t seed, const std::string& scriptName, int lines, int64_t time)
{
    std::string bytes = journal::encodeHeader(seed);
    journal::Record start;
    start.kind = journal::START;
    start.start.scriptName = scriptName;
    start.start.lines = lines;
    start.start.time = time;
    appendRecord(bytes, start, seed);
    return bytes;
}
}  // namespace

// Earlier builds recorded the end of such a script as next line 0, after a
// higher one: their journals are still read, as at the script's last line.
TEST(JournalEndOfScript, AnEndRecordedAsLineZeroReadsAsTheLastLine)
{
    const uint64_t seed = 0x5eed;
    std::string bytes = journalStart(seed, "Update47.zrn", 14, 1797441737);
    for (const unsigned next : {12u, 0u})
    {
        journal::Record done;
        done.kind = journal::BLOCK_DONE;
        done.done.nextLine = next;
        done.done.atEnd = next == 0;
        done.done.mode = 6;
        appendRecord(bytes, done, seed);
    }
    journal::Limits limits;
    limits.modes = 20;
    const journal::Journal j = journal::parse(bytes, "Update47.zrn", limits);
    ASSERT_TRUE(j.usable()) << journal::refusalText(j);
    EXPECT_EQ(j.lastDone.nextLine, 14u);
    EXPECT_TRUE(j.lastDone.atEnd);
}

// --- Records a run cannot have written -------------------------------------------

// A journal in the old place in the update folder, as an update archive can
// bring one, whose records (checksums correct) name the collection's own
// journal and kept files: it is refused, and the run it names can still be
// taken back once it is gone.
TEST(LegacyJournal, NamingTheJournalFolderIsRefusedAndTouchesNothing)
{
    Collection c;
    buildJournalCollection(c, false);
    const Tree beforeRun = c.treeWithJournal();
    ASSERT_EQ(c.run("y\n").status, 0);
    const std::string real = c.read(".zarnupdate/Update47.journal");
    const std::string kept = c.read(".zarnupdate/Update47.kept/0");

    // Begun after the real run: the one an undo takes back first.
    const uint64_t seed = 0x1e6ac7;
    std::string bytes = journalStart(seed, "Update46.zrn", 10, 4000000000);
    const size_t badOffset = bytes.size();
    journal::Record made;
    made.kind = journal::NEW_FILE;
    made.path = "../.zarnupdate/Update47.journal";
    made.after = {real.size(), journal::hashBytes(real.data(), real.size())};
    appendRecord(bytes, made, seed);
    journal::Record removed;
    removed.kind = journal::REMOVE;
    removed.path = "../.zarnupdate/Update47.kept/0";
    removed.other = "0";
    removed.before = {kept.size(), journal::hashBytes(kept.data(), kept.size())};
    appendRecord(bytes, removed, seed);
    c.dir("update/.zarnupdate");
    writeBytes(c.abs("update/.zarnupdate/Update46.journal"), bytes);
    const Tree crafted = c.treeWithJournal();

    const RunResult undo = c.run(UNDO_ANSWERS, undoOptions());
    EXPECT_EQ(undo.status, 255);
    EXPECT_TRUE(contains(undo.err, "Error: The run journal ``.zarnupdate/Update46.journal'' is damaged: record 2 (at byte " +
                                       std::to_string(badOffset) + "): a path into the run journal's folder.\n"))
        << undo.err;
    EXPECT_EQ(firstDifference(c.treeWithJournal(), crafted), "");

    removeTree(c.abs("update/.zarnupdate"));
    const RunResult back = c.run(UNDO_ANSWERS, undoOptions());
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(firstDifference(c.treeWithJournal(), beforeRun), "");
}

// A name in the kept folder that no record gives, in the way of the next
// kept file of a continued run: it is never replaced. The removal that would
// keep its file there fails as a removal fails, and the run goes on.
TEST(KeptNames, AnEntryInTheWayIsNeverReplaced)
{
    const auto build = [](Collection& c) {
        c.standard("5.0", JOURNAL_UPDATE - 1);
        c.file("MUSICIANS/A/One.sid", "first");
        c.file("MUSICIANS/A/Two.sid", "second");
        c.script(JOURNAL_UPDATE, SCRIPT_HEAD + "DELETE\nMUSICIANS/A/One.sid\nMUSICIANS/A/Two.sid\n");
    };
    journal::Limits limits;
    limits.modes = 20;
    Collection counted;
    build(counted);
    const long changes = countedChanges(counted);
    for (long at = 1; at <= changes; ++at)
    {
        Collection c;
        build(c);
        const Tree before = c.tree();
        c.run("y\n", stoppedAt(at, SIGTERM));
        const journal::Journal j =
            journal::parse(c.read(".zarnupdate/Update47.journal"), "Update47.zrn", limits);
        // Stopped after the first removal's block: the next kept name is 1.
        if (!j.haveDone || j.keptNames != 1 || j.changes.size() != j.changesDone)
            continue;
        writeBytes(c.abs(".zarnupdate/Update47.kept/1"), "in the way");
        const RunResult next = c.run(CONTINUE_ANSWERS);
        EXPECT_EQ(next.status, 255) << next.err;
        EXPECT_TRUE(contains(errorLogOf(c), "Could not delete file.\n    ../MUSICIANS/A/Two.sid\n")) << errorLogOf(c);
        EXPECT_EQ(c.read(".zarnupdate/Update47.kept/1"), "in the way");
        EXPECT_EQ(c.read("MUSICIANS/A/Two.sid"), "second");
        const RunResult back = c.run(UNDO_ANSWERS, undoOptions());
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(firstDifference(c.tree(), before), "");
        return;
    }
    FAIL() << "no stop after the first removal";
}

// An interrupted run whose journal is empty (what a power cut can leave) or
// gone: its kept files may be the only copies of what it took out of the
// tree. No start removes them; each names them and changes nothing.
TEST(EmptiedJournal, ItsKeptFilesAreNamedAndLeft)
{
    for (const bool removed : {false, true})
    {
        SCOPED_TRACE(removed ? "journal removed" : "journal emptied");
        Collection c;
        buildJournalCollection(c, false);
        c.run("y\n", stoppedAt(journalChangeCount(false) * 2 / 3, SIGKILL));
        ASSERT_TRUE(c.exists(".zarnupdate/Update47.kept/1"));
        if (removed)
            ASSERT_EQ(unlink(c.abs(".zarnupdate/Update47.journal").c_str()), 0);
        else
            writeBytes(c.abs(".zarnupdate/Update47.journal"), "");
        const Tree found = c.treeWithJournal();
        for (const RunOptions& start : {RunOptions(), withArguments({"--no-journal"}), withArguments({"--dry-run"}),
                                        undoOptions()})
        {
            SCOPED_TRACE(start.arguments.empty() ? "run" : start.arguments.front());
            const RunResult r = c.run(CONTINUE_ANSWERS, start);
            EXPECT_EQ(r.status, 255);
            EXPECT_TRUE(contains(r.err, "Error: ``../.zarnupdate/Update47.kept'' holds files that a run of "
                                        "Update47.zrn took out of\nthe collection"))
                << r.err;
            EXPECT_TRUE(contains(r.err, "\n  ``../.zarnupdate/Update47.kept/0''\n  ``../.zarnupdate/Update47.kept/1''\n"))
                << r.err;
            EXPECT_TRUE(contains(r.err, "then remove that folder to go on.\n")) << r.err;
            EXPECT_EQ(firstDifference(c.treeWithJournal(), found), "");
        }
    }
}

// --- Changes the journal cannot record --------------------------------------------

namespace
{
struct UnrecordableCase
{
    const char* name;
    std::string script;
    std::vector<std::string> unreadable;  // tunes of mode 0000
};

void PrintTo(const UnrecordableCase& unrecordable, std::ostream* out)
{
    *out << unrecordable.name;
}

const std::string STILL_DONE = "TITLE\nMUSICIANS/A/Other.sid\nStill Done\n";

const UnrecordableCase UNRECORDABLE_CASES[] = {
    {"AFolderNamedDotDotInATune", "MKDIR\nMUSICIANS/A/Foo.sid/..\n" + STILL_DONE, {}},
    {"AMoveToAFolderNamedDotDot", "MOVE\nupdate/N.sid\nMUSICIANS/A/Foo.sid/../\n" + STILL_DONE, {}},
    {"AMoveToTheNameDotDot", "MOVE\nupdate/N.sid\nMUSICIANS/A/..\n" + STILL_DONE, {}},
    {"ANameTooLong", "MKDIR\nMUSICIANS/" + std::string(300, 'x') + "\n" + STILL_DONE, {}},
    {"IntoTheJournalFolder",
     "DELETE\n.zarnupdate\nMOVE\nupdate/N.sid\n.zarnupdate/\nMKDIR\nupdate/.ZarnUpdate\n" + STILL_DONE, {}},
    {"DeleteOfATuneNoOneMayRead", "DELETE\nMUSICIANS/A/Foo.sid\n" + STILL_DONE, {"MUSICIANS/A/Foo.sid"}},
    {"ReplaceOfATuneNoOneMayRead", "REPLACE\nupdate/N.sid\nMUSICIANS/A/foo.sid\n" + STILL_DONE,
     {"MUSICIANS/A/Foo.sid"}},
};

void buildUnrecordable(Collection& c, const UnrecordableCase& test)
{
    c.standard("5.0", JOURNAL_UPDATE - 1);
    c.file("MUSICIANS/A/Foo.sid", journalTuneBytes("Foo", true));
    c.file("MUSICIANS/A/Other.sid", journalTuneBytes("Other", true));
    c.file("update/N.sid", journalTuneBytes("New", true));
    c.script(JOURNAL_UPDATE, SCRIPT_HEAD + test.script);
    handOverToNobody(c);
    for (const std::string& path : test.unreadable)
        EXPECT_EQ(chmod(c.abs(path).c_str(), 0), 0) << path;
}

class UnrecordableChanges : public ::testing::TestWithParam<UnrecordableCase>
{
};
}  // namespace

// As the unprivileged user: a change whose name the journal cannot give
// (it would fail anyway, or it would reach into the journal's own folder)
// fails as it fails without a journal, and a file the user may not read is
// still kept for the undo. The run goes on: its log, status and tree are
// those of a run with --no-journal, the dry run predicts them, and the run
// is taken back.
TEST_P(UnrecordableChanges, FailAsWithoutAJournalAndTheRunGoesOn)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to run the tool as user 65534";
    const UnrecordableCase& test = GetParam();
    RunOptions asNobody;
    asNobody.asUser = NOBODY_ID;

    Collection recorded;
    buildUnrecordable(recorded, test);
    const Tree before = recorded.tree();
    const RunResult run = recorded.run("y\n", asNobody);
    EXPECT_FALSE(contains(run.err, "run journal")) << run.err;

    Collection plain;
    buildUnrecordable(plain, test);
    RunOptions noJournal = asNobody;
    noJournal.arguments = {"--no-journal"};
    const RunResult unrecorded = plain.run("y\n", noJournal);
    EXPECT_EQ(run.status, unrecorded.status) << run.err << unrecorded.err;
    EXPECT_EQ(errorLogOf(recorded), errorLogOf(plain));
    EXPECT_EQ(firstDifference(recorded.tree(), plain.tree()), "");
    // Every block ran: the last one too.
    EXPECT_TRUE(contains(recorded.read("MUSICIANS/A/Other.sid"), "Still Done"));

    Collection dry;
    buildUnrecordable(dry, test);
    const RunResult predicted = dry.run("", dryRun(NOBODY_ID));
    EXPECT_EQ(predicted.status, run.status == 0 ? 0 : 1) << predicted.out << predicted.err;
    EXPECT_EQ(predictedLog(predicted.out), errorLogOf(recorded)) << predicted.out;

    const RunResult back = recorded.run(UNDO_ANSWERS, [&] {
        RunOptions undo = asNobody;
        undo.arguments = {"--undo", "--yes"};
        return undo;
    }());
    EXPECT_EQ(back.status, 0) << back.out << back.err;
    EXPECT_EQ(firstDifference(recorded.tree(), before), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, UnrecordableChanges, ::testing::ValuesIn(UNRECORDABLE_CASES),
                         [](const ::testing::TestParamInfo<UnrecordableCase>& info) { return info.param.name; });
