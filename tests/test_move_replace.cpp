// Whole runs of MOVE and REPLACE scripts, and the file copy they share.
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "Script.h"
#include "script_run.h"

using namespace zarntest;

using MoveReplace = ScriptRun;

// Pairs of source and destination lines: a destination ending in a slash, or naming an existing
// directory as musicians/a does, takes the source's name; existing directories are found whatever
// their case; the blank line and the comment between pairs are skipped; musicians/Fresh/ creates
// Fresh under the existing MUSICIANS.
TEST_F(MoveReplace, MoveIntoDirectoriesAndOntoNewNames)
{
    c.file("update/New1.sid", "one").file("update/New2.sid", "two");
    c.file("update/New3.sid", "three").file("update/New4.sid", "four");
    c.file("MUSICIANS/A/Keep.sid", "keep");
    run("MOVE\n"
        "update/New1.sid\n"
        "MUSICIANS/A/\n"
        "update/new2.SID\n"
        "musicians/a\n"
        "\n"
        "; a new composer\n"
        "update/New3.sid\n"
        "MUSICIANS/A/Renamed.sid\n"
        "update/New4.sid\n"
        "musicians/Fresh/\n");
    moved("update/New1.sid", "MUSICIANS/A/New1.sid");
    // A file keeps its name as the source line spells it.
    moved("update/New2.sid", "MUSICIANS/A/new2.SID");
    // A destination that does not exist is taken as the new file name.
    moved("update/New3.sid", "MUSICIANS/A/Renamed.sid");
    addedDir("MUSICIANS/Fresh");
    moved("update/New4.sid", "MUSICIANS/Fresh/New4.sid");
    expectSuccess();
}

// Only an existing destination of exactly the same name blocks a MOVE; OTHER.SID differs from
// other.sid in case, so the move goes ahead and neither file is lost.
TEST_F(MoveReplace, MoveNeverOverwritesAndMatchesTheNameExactly)
{
    c.file("update/Tune.sid", "new").file("MUSICIANS/A/Tune.sid", "old");
    c.file("update/Other.sid", "other new").file("MUSICIANS/A/OTHER.SID", "other old");
    run("MOVE\n"
        "update/Tune.sid\n"
        "MUSICIANS/A/Tune.sid\n"
        "update/Other.sid\n"
        "MUSICIANS/A/other.sid\n");
    moved("update/Other.sid", "MUSICIANS/A/other.sid");
    expectErrors(1,
                 "Line 2, MOVE: Destination file already exists.\n"
                 "    ../MUSICIANS/A/Tune.sid\n");
}

// REPLACE removes an existing file matched whatever its case; the new file takes the name the
// destination spells, TUNE.SID, or the source's name when the destination is a directory, Two.sid;
// with no old file, as for Three.sid, it is a plain move.
TEST_F(MoveReplace, ReplaceRemovesTheOldFileWhateverItsCase)
{
    c.file("update/Tune.sid", "new tune").file("MUSICIANS/A/tune.sid", "old tune");
    c.file("update/Two.sid", "new two").file("MUSICIANS/A/TWO.SID", "old two");
    c.file("update/Three.sid", "three").file("MUSICIANS/A/Keep.sid", "keep");
    run("REPLACE\n"
        "update/Tune.sid\n"
        "musicians/a/TUNE.SID\n"
        "update/Two.sid\n"
        "MUSICIANS/A/\n"
        "update/Three.sid\n"
        "MUSICIANS/A/Three.sid\n");
    removed("MUSICIANS/A/tune.sid");
    moved("update/Tune.sid", "MUSICIANS/A/TUNE.SID");
    removed("MUSICIANS/A/TWO.SID");
    moved("update/Two.sid", "MUSICIANS/A/Two.sid");
    moved("update/Three.sid", "MUSICIANS/A/Three.sid");
    expectSuccess();
}

TEST_F(MoveReplace, ReplaceNeverRemovesItsOwnSource)
{
    c.file("MUSICIANS/A/Tune.sid", "tune");
    c.file("MUSICIANS/A/x.sid", "lower").file("MUSICIANS/A/X.SID", "upper");
    c.file("MUSICIANS/D/a.sid", "a");
    run("REPLACE\n"
        "MUSICIANS/A/Tune.sid\n"
        "MUSICIANS/A/Tune.sid\n"
        "MUSICIANS/A/Tune.sid\n"
        "musicians/a/\n"
        "MUSICIANS/A/x.sid\n"
        "MUSICIANS/A\n"
        "MUSICIANS/D\n"
        "musicians/d\n"
        "MUSICIANS/A/Tune.sid\n"
        "MUSICIANS/A/TUNE.SID\n");
    // The last pair names the file itself in another case: it is renamed.
    moved("MUSICIANS/A/Tune.sid", "MUSICIANS/A/TUNE.SID");
    expectErrors(4,
                 "Line 2, REPLACE: Destination file already exists.\n"
                 "    ../MUSICIANS/A/Tune.sid\n"
                 "Line 4, REPLACE: Destination file already exists.\n"
                 "    ../MUSICIANS/A/Tune.sid\n"
                 "Line 6, REPLACE: Destination file already exists.\n"
                 "    ../MUSICIANS/A/x.sid\n"
                 "Line 8, REPLACE: Destination file already exists.\n"
                 "    ../MUSICIANS/D/a.sid\n");
}

// A directory source moves only its top-level files, so Sub/c.sid stays; update/more/ finds More
// whatever its case, and REPLACE then removes X.SID for the new x.sid.
TEST_F(MoveReplace, DirectorySourcesMoveTheirTopLevelFiles)
{
    c.file("update/Tunes/a.sid", "a").file("update/Tunes/b.sid", "b");
    c.file("update/Tunes/Sub/c.sid", "c");
    c.file("update/More/x.sid", "new x").file("MUSICIANS/A/X.SID", "old x");
    run("MOVE\n"
        "update/Tunes\n"
        "MUSICIANS/C/\n"
        "REPLACE\n"
        "update/more/\n"
        "musicians/a\n");
    addedDir("MUSICIANS/C");
    moved("update/Tunes/a.sid", "MUSICIANS/C/a.sid");
    moved("update/Tunes/b.sid", "MUSICIANS/C/b.sid");
    removed("MUSICIANS/A/X.SID");
    moved("update/More/x.sid", "MUSICIANS/A/x.sid");
    expectSuccess();
}

// Each pair fails differently: a missing source, a file or a missing path as a directory
// destination, a parent that does not exist, a destination two levels deep (only MUSICIANS/Q is
// reported missing, then the creation fails), a dangling link, a directory where the file would
// go, a comment taken as a destination and a destination in the main directory.
TEST_F(MoveReplace, FailuresAreLoggedAndLoseNothing)
{
    c.file("update/New.sid", "new").file("update/Tunes/a.sid", "a");
    c.file("MUSICIANS/A/Tune.sid", "tune").dir("MUSICIANS/E/New.sid");
    c.file("Loose.txt", "loose");
    // A link to nothing, so the source line names something that cannot be opened.
    ASSERT_EQ(symlink("nowhere", c.abs("update/link.sid").c_str()), 0);
    run("MOVE\n"
        "update/Missing.sid\n"
        "MUSICIANS/A/\n"
        "update/Tunes\n"
        "MUSICIANS/A/Tune.sid\n"
        "update/Tunes\n"
        "MUSICIANS/None\n"
        "update/New.sid\n"
        "MUSICIANS/Q/R/New.sid\n"
        "update/New.sid\n"
        "MUSICIANS/Q/R/\n"
        "update/link.sid\n"
        "MUSICIANS/A/\n"
        "update/New.sid\n"
        "MUSICIANS/E/\n"
        "update/New.sid\n"
        "; a comment\n"
        "update/New.sid\n"
        "OneWord.sid\n"
        "REPLACE\n"
        "update/New.sid\n"
        "loose.TXT\n");
    expectErrors(11,
                 "Line 2, MOVE: (source error) No such path or permission denied.\n"
                 "    update/Missing.sid\n"
                 "Line 5, MOVE: Destination is not a directory.\n"
                 "    ../MUSICIANS/A/Tune.sid\n"
                 "Line 7, MOVE: Destination is not a directory.\n"
                 "    \n"
                 "Line 9, MOVE: (destination error) No such path or permission denied.\n"
                 "    MUSICIANS/Q/R\n"
                 "Line 11, MOVE: Path does not exist.\n"
                 "    MUSICIANS/Q\n"
                 "Line 11, MOVE: Creation of directory failed.\n"
                 "    MUSICIANS/Q/R/\n"
                 "Line 12, MOVE: Could not open source file.\n"
                 "    ../update/link.sid\n"
                 "Line 14, MOVE: Could not open destination file.\n"
                 "    ../MUSICIANS/E/New.sid\n"
                 // A comment line right after a source line is its destination.
                 "Line 17, MOVE: (destination error) No such path or permission denied.\n"
                 "    ; a comment\n"
                 // Nothing is put directly into the main directory.
                 "Line 19, MOVE: (destination error) No such path or permission denied.\n"
                 "    OneWord.sid\n"
                 // The existing file is not removed for a copy that cannot be made.
                 "Line 21, REPLACE: Could not open destination file.\n"
                 "    ../Loose.txt/loose.TXT\n");
}

TEST_F(MoveReplace, PrematureEndsStillConsumeTheDestinationLine)
{
    c.file("update/New.sid", "new").file("update/Other.sid", "other");
    c.file("update/Last.sid", "last").dir("MUSICIANS/A");
    run("MOVE\n"
        "update/Missing.sid\n"
        "   \n"
        "update/New.sid\n"
        "\n"
        "update/Other.sid\n"
        "MUSICIANS/A/\n"
        "update/Last.sid\n");
    moved("update/Other.sid", "MUSICIANS/A/Other.sid");
    expectErrors(4,
                 "Line 2, MOVE: (source error) No such path or permission denied.\n"
                 "    update/Missing.sid\n"
                 "Line 3, MOVE: Premature end of update Script?\n"
                 "       \n"
                 "Line 5, MOVE: Premature end of update Script?\n"
                 "    \n"
                 "Line 0, MOVE: Premature end of update Script?\n"
                 "    \n");
}

// Sizes around 16384 bytes: empty, exactly 16384, one byte over, and 40000, which takes several
// more.
TEST_F(MoveReplace, CopiesAreByteForByteAcrossChunkBoundaries)
{
    c.file("update/Empty.sid", "");
    c.file("update/Exact.sid", patternedBytes(16384));
    c.file("update/OneMore.sid", patternedBytes(16385));
    c.file("update/Big.sid", patternedBytes(40000));
    c.dir("MUSICIANS/A");
    run("MOVE\n"
        "update/Empty.sid\n"
        "MUSICIANS/A/\n"
        "update/Exact.sid\n"
        "MUSICIANS/A/\n"
        "update/OneMore.sid\n"
        "MUSICIANS/A/\n"
        "update/Big.sid\n"
        "MUSICIANS/A/\n");
    for (const char* name : {"Empty.sid", "Exact.sid", "OneMore.sid", "Big.sid"})
        moved(std::string("update/") + name, std::string("MUSICIANS/A/") + name);
    expectSuccess();
}

// A source behind a link is copied (a rename would move the link itself).
TEST_F(MoveReplace, StreamErrorLeavesNoPartialCopy)
{
    // The source is a link, so the tool copies instead of renaming, and the 20000-byte file size
    // limit stops the copy halfway through the 40000 bytes.
    c.file("MUSICIANS/Far/Big.sid", patternedBytes(40000)).dir("MUSICIANS/A");
    ASSERT_EQ(symlink("../MUSICIANS/Far/Big.sid", c.abs("update/Big.sid").c_str()), 0);
    RunOptions limited;
    limited.fileSizeLimit = 20000;
    run("MOVE\n"
        "update/Big.sid\n"
        "MUSICIANS/A/\n",
        limited);
    // No change is declared, so the expected tree has no Big.sid in MUSICIANS/A.
    expectErrors(1,
                 "Line 2, MOVE: Stream error during file copy.\n"
                 "    ../MUSICIANS/A/Big.sid\n");
}

TEST_F(MoveReplace, FailuresWithoutPermission)
{
    // The run as user NOBODY_ID needs root to start it.
    SKIP_UNLESS_ROOT();
    c.file("MUSICIANS/A/Tune.sid", "tune").file("MUSICIANS/A/Old.sid", "old");
    c.dir("MUSICIANS/W").file("update/Secret.sid", "secret").file("update/New.sid", "new");
    chmodOrFail("update/Secret.sid", 0600);
    // Only MUSICIANS/W is opened for that user, so MUSICIANS/A takes no new file and gives up none
    // of its files.
    openForNobody({"MUSICIANS/W"});
    run("MOVE\n"
        "MUSICIANS/A/Tune.sid\n"
        "MUSICIANS/W/\n"
        "update/Secret.sid\n"
        "MUSICIANS/W/\n"
        "REPLACE\n"
        "update/New.sid\n"
        "MUSICIANS/A/old.sid\n",
        NOBODY_ID);
    // The copy into W succeeds but the source cannot be removed, so the tune ends up in both
    // places.
    copied("MUSICIANS/A/Tune.sid", "MUSICIANS/W/Tune.sid");
    // Secret.sid, at 0600, cannot be read; old.sid cannot be created in MUSICIANS/A, and Old.sid
    // is not removed for the copy that failed.
    expectErrors(3,
                 "Line 2, MOVE: Could not remove source file.\n"
                 "    ../MUSICIANS/A/Tune.sid\n"
                 "Line 4, MOVE: Could not open source file.\n"
                 "    ../update/Secret.sid\n"
                 "Line 7, REPLACE: Could not open destination file.\n"
                 "    ../MUSICIANS/A/old.sid\n");
}

TEST_F(MoveReplace, ArchiveCopyAlreadyPresentIsAnError)
{
    c.file("update/New.sid", "new").dir("MUSICIANS/A");
    // An earlier file under the script's name in DOCUMENTS.
    c.file("DOCUMENTS/" + scriptName(UPDATE), "an older copy");
    run("MOVE\n"
        "update/New.sid\n"
        "MUSICIANS/A/\n");
    moved("update/New.sid", "MUSICIANS/A/New.sid");
    expectErrors(1,
                 "Line 0, MOVE: Destination file already exists.\n"
                 "    ../DOCUMENTS/" + scriptName(UPDATE) + "\n");
}

TEST(FileCopy, CreatesTheCopyWith0664BeforeTheMask)
{
    Collection c;
    c.file("in.sid", "data");
    // fileCopy is given its buffer before it is called directly.
    fileCopyBuffer.reset(new char[FILE_COPY_BUFFER_SIZE]);
    std::ofstream log(c.abs("log.txt"));
    int errorCount = 0;
    // With the mask at 0, the mode found afterwards is exactly the one the copy asks for; the old
    // mask is put back so later tests are unaffected.
    const mode_t oldMask = umask(0);
    const bool copied =
        fileCopy(log, errorCount, 1, c.abs("in.sid").c_str(), c.abs("out.sid").c_str());
    umask(oldMask);
    EXPECT_TRUE(copied);
    EXPECT_EQ(errorCount, 0);
    struct stat info;
    ASSERT_EQ(stat(c.abs("out.sid").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0664u);
    EXPECT_EQ(c.read("out.sid"), "data");
}
