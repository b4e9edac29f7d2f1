// Whole runs under the failures a user meets: a disk that fills up, files and
// directories that vanish while the tool works on them, and directories the
// user may not list or write. Each run must log its entries, go on with the
// blocks after the failure, leave no truncated tune, partial copy or
// temporary file, and lose nothing that the script did not ask to remove.
#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "script_run.h"
#include "tunebuilder.h"

using namespace zarntest;

namespace
{
std::string asText(const std::vector<ubyte>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::string asText(const TuneImage& tune)
{
    return asText(tune.bytes());
}

std::string entry(int line, const std::string& label, const std::string& message,
                  const std::string& content)
{
    return "Line " + std::to_string(line) + ", " + label + message + "\n    " + content + "\n";
}

// Files the tool may write before the disk is full: far above the console
// output, the error log and the small files, below the big ones.
const long long DISK_ROOM = 20000;
const size_t BIG = 30000;
}  // namespace

using Faults = ScriptRun;

// A tune whose save must rewrite the whole file: the load address sits in
// the header, and a save moves it in front of the data.
TuneImage tuneWithHeaderLoadAddress(size_t dataBytes, const std::string& name = "Test Tune")
{
    TuneImage tune;
    tune.name = name;
    tune.data.assign(dataBytes, 0x60);
    return tune;
}

// A full disk stops each whole-file save and each copy that does not fit;
// what did not fit is left where it was, and every later block still runs.
// A header written in place and a move by rename need no room and go
// through. A source behind a link is copied (a rename would move the link),
// like a source on another file system.
TEST_F(Faults, FullDiskFailsOnlyWhatDoesNotFit)
{
    c.file("MUSICIANS/A/Big.sid", asText(tuneWithHeaderLoadAddress(BIG)));
    c.file("MUSICIANS/A/BigInPlace.sid", asText(tuneInSavedLayout(BIG)));
    c.file("MUSICIANS/A/Small.sid", asText(tuneInSavedLayout(100)));
    c.file("MUSICIANS/A/Old.sid", "old tune");
    c.file("MUSICIANS/Far/BigNew.sid", patternedBytes(BIG)).file("MUSICIANS/Far/b.sid", patternedBytes(BIG));
    ASSERT_EQ(symlink("../MUSICIANS/Far/BigNew.sid", c.abs("update/BigNew.sid").c_str()), 0);
    c.file("update/Tunes/a.sid", "a").file("update/Tunes/c.sid", "c");
    ASSERT_EQ(symlink("../../MUSICIANS/Far/b.sid", c.abs("update/Tunes/b.sid").c_str()), 0);
    c.file("update/Late.sid", "late").file("update/BigMove.sid", patternedBytes(BIG));
    RunOptions fullDisk;
    fullDisk.fileSizeLimit = DISK_ROOM;
    run("TITLE\n"
        "MUSICIANS/A/Big.sid\n"
        "Too Big To Save\n"
        "MUSICIANS/A/BigInPlace.sid\n"
        "Written In Place\n"
        "REPLACE\n"
        "update/BigNew.sid\n"
        "musicians/a/old.sid\n"
        "MOVE\n"
        "update/Tunes\n"
        "MUSICIANS/C/\n"
        "update/Late.sid\n"
        "MUSICIANS/A/\n"
        "update/BigMove.sid\n"
        "MUSICIANS/A/\n"
        "TITLE\n"
        "MUSICIANS/A/Small.sid\n"
        "Saved\n",
        fullDisk);
    expected["MUSICIANS/A/BigInPlace.sid"] = asText(tuneInSavedLayout(BIG, "Written In Place"));
    // REPLACE removes the old tune before it copies; the new one stays in
    // the update directory for another run.
    removed("MUSICIANS/A/Old.sid");
    addedDir("MUSICIANS/C");
    moved("update/Tunes/a.sid", "MUSICIANS/C/a.sid");
    moved("update/Tunes/c.sid", "MUSICIANS/C/c.sid");
    moved("update/Late.sid", "MUSICIANS/A/Late.sid");
    moved("update/BigMove.sid", "MUSICIANS/A/BigMove.sid");
    expected["MUSICIANS/A/Small.sid"] = asText(tuneInSavedLayout(100, "Saved"));
    expectErrors(3,
                 entry(2, "TITLE: ", "Could not save sidtune file.", "../MUSICIANS/A/Big.sid") +
                     entry(7, "REPLACE: ", "Stream error during file copy.",
                           "../MUSICIANS/A/old.sid") +
                     entry(10, "MOVE: ", "Stream error during file copy.", "../MUSICIANS/C/b.sid"));
}

TEST_F(Faults, FullDiskFailsTheArchiveCopyOfTheScript)
{
    c.file("update/New.sid", "new").dir("MUSICIANS/A");
    RunOptions fullDisk;
    fullDisk.fileSizeLimit = DISK_ROOM;
    std::string script = "MOVE\nupdate/New.sid\nMUSICIANS/A/\n";
    while (script.size() <= DISK_ROOM)
        script += "; the reasons for this update, at length\n";
    run(script, fullDisk);
    moved("update/New.sid", "MUSICIANS/A/New.sid");
    // No partial copy in DOCUMENTS; the script stays for another run.
    expectErrors(1,
                 entry(0, "MOVE: ", "Stream error during file copy.",
                       "../DOCUMENTS/" + scriptName(UPDATE)));
}

namespace
{
struct VanishCase
{
    const char* what;
    std::string script;  // followed by a block that must still run
    std::string path;    // resolved path as the tool uses it
    int use;             // the use of that path on which it vanishes
    std::string vanished;  // collection-relative
    std::vector<std::pair<std::string, std::string>> moves;
    std::string log;
};

// Failure messages name the case, not its bytes.
void PrintTo(const VanishCase& vanishCase, std::ostream* os)
{
    *os << vanishCase.what;
}

const std::string TUNE = "MUSICIANS/A/Tune.sid";
const std::string TUNE_TEXT = asText(tuneInSavedLayout(100));

std::string afterVanish()
{
    return "MKDIR\nMUSICIANS/Later\n";
}
}  // namespace

// Another program moves a file or directory away after the tool has looked it
// up and before (or while) it uses it.
class Vanishing : public ScriptRun, public ::testing::WithParamInterface<VanishCase>
{
 protected:
    void SetUp() override
    {
        ScriptRun::SetUp();
        c.file(TUNE, TUNE_TEXT).file("update/New.sid", "new").file("update/Tunes/a.sid", "a");
        c.dir("MUSICIANS/D");
        c.file("Linked.sid", "linked");
        symlink("../Linked.sid", c.abs("update/Link.sid").c_str());
    }
};

TEST_P(Vanishing, LogsTheEntryAndLosesNothing)
{
    const VanishCase& vc = GetParam();
    RunOptions options;
    options.environment = {{"LD_PRELOAD", ZARN_VANISH_PRELOAD},
                           {"ZARN_VANISH_PATH", vc.path},
                           {"ZARN_VANISH_USE", std::to_string(vc.use)},
                           {"ZARN_VANISH_TO", c.outside("vanished")}};
    const Tree before = c.tree();
    run(vc.script + afterVanish(), options);
    // A sanitizer runtime of its own library refuses to start behind another
    // preloaded library; one linked into the tool forwards to it.
    if (builtWithAddressSanitizer() && r.err.find("does not come first") != std::string::npos)
        GTEST_SKIP() << "the sanitizer runtime does not accept the preload library";
    expected = withoutPrefix(expected, vc.vanished);
    for (const auto& move : vc.moves)
        moved(move.first, move.second);
    addedDir("MUSICIANS/Later");
    const int entries = static_cast<int>(std::count(vc.log.begin(), vc.log.end(), '\n') / 2);
    if (entries == 0)
        expectSuccess();
    else
        expectErrors(entries, vc.log);
    // What vanished is intact where the other program put it.
    struct stat info;
    ASSERT_EQ(lstat(c.outside("vanished").c_str(), &info), 0) << "the path never vanished";
    if (S_ISREG(info.st_mode))
    {
        EXPECT_EQ(asText(readFileBytes(c.outside("vanished"))), before.at(vc.vanished));
    }
}

const VanishCase VANISH_CASES[] = {
    {"TuneBeforeItLoads",
     "TITLE\n" + TUNE + "\nNew Title\n", "../" + TUNE, 1, TUNE, {},
     entry(2, "TITLE: ", "Could not load sidtune file.", "../" + TUNE) +
         entry(2, "TITLE: ", "Could not save sidtune file.", "../" + TUNE)},
    // A file source is used once, opened before it is renamed: the
    // directory test reads the type its directory's listing gave.
    {"MoveSourceAtItsOpeningBeforeTheRename",
     "MOVE\nupdate/New.sid\nMUSICIANS/D/\n", "../update/New.sid", 1, "update/New.sid", {},
     entry(2, "MOVE: ", "Could not open source file.", "../update/New.sid")},
    // A source behind a link is tested as a directory, then copied: its
    // third use opens it for the copy.
    {"MoveSourceAtItsOpeningForTheCopy",
     "MOVE\nupdate/Link.sid\nMUSICIANS/D/\n", "../update/Link.sid", 3, "update/Link.sid", {},
     entry(2, "MOVE: ", "Could not open source file.", "../update/Link.sid")},
    {"DirectorySourceAtTheDirectoryTest",
     "MOVE\nupdate/Tunes\nMUSICIANS/D/\n", "../update/Tunes", 1, "update/Tunes/", {},
     entry(2, "MOVE: ", "Could not open source file.", "../update/Tunes")},
    {"DirectorySourceAtItsListing",
     "MOVE\nupdate/Tunes\nMUSICIANS/D/\n", "../update/Tunes", 2, "update/Tunes/", {},
     entry(2, "MOVE: ", "(source error) No such path or permission denied.", "../update/Tunes")},
    // Gone when the tool looks for an old file of the same name in it.
    {"DestinationDirectoryBeforeTheCopy",
     "MOVE\nupdate/New.sid\nMUSICIANS/D/\n", "../MUSICIANS/D", 2, "MUSICIANS/D/", {},
     entry(2, "MOVE: ", "Could not open destination file.", "../MUSICIANS/D/New.sid")},
    // Gone before the tool tests that it is a directory: the line then names
    // a file of that name, which takes the tune. Nothing is lost.
    {"DestinationDirectoryAtTheDirectoryTest",
     "MOVE\nupdate/New.sid\nMUSICIANS/D/\n", "../MUSICIANS/D", 1, "MUSICIANS/D/",
     {{"update/New.sid", "MUSICIANS/D"}}, ""},
    {"DeleteTarget",
     "DELETE\n" + TUNE + "\n", "../" + TUNE, 1, TUNE, {},
     entry(2, "DELETE: ", "Could not delete file.", "../" + TUNE)},
};

INSTANTIATE_TEST_SUITE_P(Faults, Vanishing, ::testing::ValuesIn(VANISH_CASES),
                         [](const ::testing::TestParamInfo<VanishCase>& info) {
                             return std::string(info.param.what);
                         });

// A script that is found but cannot be read whole (an I/O error of the
// medium, a file cut while it is read) stops the start before anything
// changes: no part of it is taken for the whole, and no stale bytes of a
// buffer become script lines.
TEST_F(Faults, AScriptThatCannotBeReadWholeStopsTheStart)
{
    for (const char* fault : {"ZARN_FAIL_READ", "ZARN_CUT_READ"})
    {
        SCOPED_TRACE(fault);
        RunOptions options;
        options.environment = {{"LD_PRELOAD", ZARN_REFUSE_PRELOAD}, {fault, "/update/Update47.zrn"}};
        run("MKDIR\nMUSICIANS/New\n", options);
        if (builtWithAddressSanitizer() && r.err.find("does not come first") != std::string::npos)
            GTEST_SKIP() << "the sanitizer runtime does not accept the preload library";
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, startupAccepted());
        EXPECT_EQ(r.err, "Error: Could not read the update script ``../update/Update47.zrn'' "
                         "(Input/output error).\n");
        EXPECT_EQ(c.treeWithJournal(), expected);
    }
}

// Run as an unprivileged user: a composer directory that may be read but not
// written. Every change of a name inside it fails with its entry; the tunes
// in it that the user may write are saved all the same.
TEST_F(Faults, ReadOnlyComposerDirectory)
{
    SKIP_UNLESS_ROOT();
    c.file("MUSICIANS/R/Tune.sid", asText(tuneInSavedLayout(100)));
    c.file("MUSICIANS/R/Whole.sid", asText(tuneWithHeaderLoadAddress(100)));
    c.file("MUSICIANS/R/Old.sid", "old").file("update/New.sid", "new");
    c.file("update/Repl.sid", "replacement").file("update/Late.sid", "late").dir("MUSICIANS/W");
    // The tunes themselves may be written; their directory may not take the
    // new file that a save of a whole tune writes first, so that tune is
    // rewritten in place. A header written in place needs none.
    chmodOrFail("MUSICIANS/R/Tune.sid", 0666);
    chmodOrFail("MUSICIANS/R/Whole.sid", 0666);
    chmodOrFail("MUSICIANS/R", 0555);
    openForNobody({"MUSICIANS/W"});
    run("TITLE\n"
        "MUSICIANS/R/Tune.sid\n"
        "New Title\n"
        "MUSICIANS/R/Whole.sid\n"
        "New Title\n"
        "MOVE\n"
        "update/New.sid\n"
        "MUSICIANS/R/\n"
        "REPLACE\n"
        "update/Repl.sid\n"
        "musicians/r/old.sid\n"
        "MOVE\n"
        "update/Late.sid\n"
        "MUSICIANS/W/\n",
        NOBODY_ID);
    moved("update/Late.sid", "MUSICIANS/W/Late.sid");
    expected["MUSICIANS/R/Tune.sid"] = asText(tuneInSavedLayout(100, "New Title"));
    expected["MUSICIANS/R/Whole.sid"] = asText(tuneInSavedLayout(100, "New Title"));
    expectErrors(2,
                 entry(7, "MOVE: ", "Could not open destination file.", "../MUSICIANS/R/New.sid") +
                     // The old file could not be removed first; it stays.
                     entry(10, "REPLACE: ", "Could not open destination file.",
                           "../MUSICIANS/R/old.sid"));
}

// Run as an unprivileged user who owns a composer directory but may not list
// it: no path through it resolves, and a destination line naming it finds a
// directory it cannot test, so nothing is put in its place.
class UnlistableDirectory : public ScriptRun, public ::testing::WithParamInterface<unsigned>
{
};

TEST_P(UnlistableDirectory, PathsThroughItDoNotResolve)
{
    SKIP_UNLESS_ROOT();
    c.file("MUSICIANS/H/Tune.sid", asText(tuneInSavedLayout(100))).dir("MUSICIANS/E");
    c.file("update/New.sid", "new").file("update/Other.sid", "other");
    for (const char* dir : {"MUSICIANS/H", "MUSICIANS/E"})
        ASSERT_EQ(chown(c.abs(dir).c_str(), NOBODY_ID, NOBODY_ID), 0);
    openForNobody({"MUSICIANS"});
    chmodOrFail("MUSICIANS/H", GetParam());
    chmodOrFail("MUSICIANS/E", GetParam());
    run("TITLE\n"
        "MUSICIANS/H/Tune.sid\n"
        "New Title\n"
        "DELETE\n"
        "musicians/h/tune.sid\n"
        "MOVE\n"
        "MUSICIANS/H/Tune.sid\n"
        "MUSICIANS/\n"
        "update/New.sid\n"
        "MUSICIANS/H/\n"
        "REPLACE\n"
        "update/Other.sid\n"
        "MUSICIANS/E/\n"
        "MKDIR\n"
        "MUSICIANS/Later\n",
        NOBODY_ID);
    addedDir("MUSICIANS/Later");
    expectErrors(5,
                 entry(2, "TITLE: ", "File not found or permission denied.",
                       "MUSICIANS/H/Tune.sid") +
                     entry(5, "DELETE: ", "File or directory not found.", "musicians/h/tune.sid") +
                     entry(7, "MOVE: ", "(source error) No such path or permission denied.",
                           "MUSICIANS/H/Tune.sid") +
                     entry(9, "MOVE: ", "Could not open destination file.", "../MUSICIANS/H") +
                     // The empty directory is not removed to make room for a file.
                     entry(12, "REPLACE: ", "Could not open destination file.",
                           "../MUSICIANS/E"));
}

INSTANTIATE_TEST_SUITE_P(Faults, UnlistableDirectory, ::testing::Values(0311u, 0000u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return "Mode" + std::to_string(info.param / 64) +
                                    std::to_string(info.param / 8 % 8) +
                                    std::to_string(info.param % 8);
                         });
