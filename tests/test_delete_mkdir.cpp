// Whole runs of DELETE and MKDIR scripts.
#include <fstream>

#include "Script.h"
#include "script_run.h"

using namespace zarntest;

using DeleteMkdir = ScriptRun;

// Existing path parts are matched regardless of case, and a backslash (one in the string) counts
// as a separator just like a slash.
TEST_F(DeleteMkdir, DeleteMatchesAnyCaseAndEitherSeparator)
{
    c.file("MUSICIANS/X/Foo.sid", "foo").dir("MUSICIANS/X/Empty");
    // Keep.sid shares the directory but no script line names it.
    c.file("MUSICIANS/X/Keep.sid", "keep");
    run("DELETE\n"
        "musicians/x/FOO.SID\n"
        "MUSICIANS\\X/empty\n");
    removed("MUSICIANS/X/Foo.sid");
    removed("MUSICIANS/X/Empty/");
    expectSuccess();
}

TEST_F(DeleteMkdir, DeleteFailuresAreLoggedAndTouchNothing)
{
    c.file("MUSICIANS/X/Foo.sid", "foo").file("MUSICIANS/X/Sub/Inner.sid", "inner");
    run("DELETE\n"
        "MUSICIANS/X/Foo.sid \n"
        "MUSICIANS/X/Gone.sid\n"
        "; the directory still holds a tune\n"
        "MUSICIANS/X/sub\n");
    // Failures are logged with the on-disk spelling, relative to the update directory; Sub fails
    // because it still holds Inner.sid.
    expectErrors(3,
                 "Line 2, DELETE: File or directory not found.\n"
                 "    MUSICIANS/X/Foo.sid \n"
                 "Line 3, DELETE: File or directory not found.\n"
                 "    MUSICIANS/X/Gone.sid\n"
                 "Line 5, DELETE: Could not delete directory.\n"
                 "    ../MUSICIANS/X/Sub\n");
}

// Existing parts resolve regardless of case, while the new last part keeps the script's spelling;
// brovant_tav already exists, so it adds nothing and is no error.
TEST_F(DeleteMkdir, MkdirCreatesOneLevelInTheScriptsSpelling)
{
    run("MKDIR\n"
        "NewTop\n"
        "musicians/b/New_Composer/\n"
        "MUSICIANS/B/brovant_tav\n"
        "musicians\\B\\new_composer\\Sub\n");
    addedDir("NewTop");
    addedDir("MUSICIANS/B/New_Composer");
    addedDir("MUSICIANS/B/New_Composer/Sub");
    expectSuccess();
}

TEST_F(DeleteMkdir, MkdirFailuresAreLoggedAndCreateNothing)
{
    c.file("MUSICIANS/X/Foo.sid", "foo");
    run("MKDIR\n"
        "MUSICIANS/Q/R/New\n"
        "musicians/x/foo.sid\n"
        "MUSICIANS/X/Foo.sid/Sub\n");
    // A missing parent is reported in the script's spelling; a path on or under a file is reported
    // in the on-disk spelling.
    expectErrors(3,
                 "Line 2, MKDIR: Path does not exist.\n"
                 "    MUSICIANS/Q/R\n"
                 "Line 3, MKDIR: Trying to create directory on top of file.\n"
                 "    ../MUSICIANS/X/Foo.sid\n"
                 "Line 4, MKDIR: Could not create directory.\n"
                 "    ../MUSICIANS/X/Foo.sid/Sub\n");
}

TEST_F(DeleteMkdir, FailuresWithoutWritePermission)
{
    SKIP_UNLESS_ROOT();
    c.file("MUSICIANS/X/Foo.sid", "foo").dir("MUSICIANS/X/Empty");
    openForNobody();
    run("DELETE\n"
        "MUSICIANS/X/Foo.sid\n"
        "MUSICIANS/X/Empty\n"
        "MKDIR\n"
        "MUSICIANS/X/New\n",
        NOBODY_ID);
    expectErrors(3,
                 "Line 2, DELETE: Could not delete file.\n"
                 "    ../MUSICIANS/X/Foo.sid\n"
                 "Line 3, DELETE: Could not delete directory.\n"
                 "    ../MUSICIANS/X/Empty\n"
                 "Line 5, MKDIR: Could not create directory.\n"
                 "    ../MUSICIANS/X/New\n");
}

// The loop never hands over an empty line, so only a direct call reaches
// this guard.
TEST(MakeZARNdir, EmptyPathIsAnInvalidArgument)
{
    Collection c;
    const std::string logPath = c.abs("log.txt");
    int errorCount = 0;
    {
        std::ofstream log(logPath);
        // The global mode chooses the MKDIR label in the log entry.
        mode = MKDIRMODE;
        EXPECT_FALSE(makeZARNdir(log, errorCount, 7, ""));
    }
    // The inner block closes the stream, so the log is flushed before it is read.
    EXPECT_EQ(errorCount, 1);
    EXPECT_EQ(c.read("log.txt"), "Line 7, MKDIR: Invalid argument.\n    \n");
}
