// Whole runs from the banner to the end of the version checks: every way a
// run can stop before the script executes, and what each check prints.
#include <gtest/gtest.h>

#include "harness.h"

using namespace zarntest;

namespace
{
// Header keys for 5.0 to 5.1. With an installed 5.0 the versions agree and no warning prompt
// follows, while any other installed version or a failed check brings the prompt.
const std::string HEADER_50_TO_51 = "#PreviousVersion: 5.0\n#ResultingVersion: 5.1\n";
// Shared end of every missing-directory report on err. Its leading line end leaves a blank line
// after the directory lines, and a hint may follow it.
const std::string MISSING_DIRS_TAIL =
    "\nError: zarnupdate must be run from within the ZARN update directory.\n";
// Shown on out when the versions disagree or the previous script is missing. The expectations add
// a line end after it whether the answer refuses or accepts, since the prompt text itself ends
// without one.
const std::string WARNING_PROMPT =
    "***************\n*** WARNING ***\n***************\n\n"
    "Errors will likely occur if you continue.\nDo you wish to continue? (y/n) : ";

// Landmark prompt, expected whole on err. The line end that closes it is expected on out instead,
// which is why the landmark tests expect startupAccepted() followed by a lone line end.
std::string landmarkWarning(const std::string& landmark)
{
    return "Tav Brovant directory not detected!\n"
           "Perhaps you did not follow the directions stated at the start of this program?\n"
           "The update directory must reside directly in the ZARN directory.\n"
           "Errors will likely occur if you continue (unless you deleted the ``" +
           landmark +
           "'' directory and this update does not depend on it).\n"
           "Do you wish to continue? (y/n) : ";
}

// Missing-previous-script warning on err. The number is the one before the script's, padded to two
// digits as in script names, so script 10 gives 09 and script 103 gives 102.
std::string missingPrevious(const std::string& number)
{
    return "Could not find the script from Update #" + number +
           " (previous update) in the \nDOCUMENTS directory. You are about to update an "
           "incomplete ZARN.\n\n";
}

// The first value comes from the script header's previous-version key. The second is the version
// read from the documentation file, or CHECK FAILED when none is read.
std::string versionReport(const std::string& required, const std::string& found)
{
    return "This update requires ZARN version: " + required +
           "\nThe update tool has found version: " + found + "\n\n";
}
}  // namespace

// Each answer tried here refuses at its first non-blank character: q after blank lines refuses,
// and so does the n of ny, whose y is never read.
TEST(Startup, RefusalAtFirstPromptSaysNothingWasChanged)
{
    Collection c;
    c.standard().script(5, "DELETE\nfoo\n");
    for (const char* answer : {"n\n", "N\n", "x\n", "\n\n  \t\nq", "ny"})
    {
        const RunResult r = c.run(answer);
        EXPECT_EQ(r.out, startupText() + "Nothing was changed.\n") << answer;
        EXPECT_EQ(r.err, "") << answer;
        EXPECT_EQ(r.status, 0) << answer;
        // A refused run leaves the script in the update directory and writes no error log.
        EXPECT_TRUE(c.exists("update/Update05.zrn"));
        EXPECT_FALSE(c.exists("update/Errors05.zrn"));
    }
}

// Input that ends before any non-blank character counts as a refusal, still with status 0.
TEST(Startup, InputAtItsEndRefuses)
{
    Collection c;
    c.standard().script(5, "DELETE\nfoo\n");
    // No typed line ends the prompt's line: the tool does.
    for (const RunResult& r : {c.runWithoutInput(), c.run(""), c.run(" \n\n")})
    {
        EXPECT_EQ(r.out, startupText() + "\nNothing was changed.\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// Runs start in work, a sibling of the directories being looked for, so each one is searched one
// level up. Status 255 marks these stops.
TEST(Startup, MissingDirectoriesAreReportedAfterTheFirstPrompt)
{
    struct Case
    {
        bool documents, update;
        std::string err;
    };
    const Case cases[] = {
        {false, false,
         "Could not locate ZARN documents directory.\nCould not locate ZARN update directory.\n" +
             MISSING_DIRS_TAIL},
        {false, true, "Could not locate ZARN documents directory.\n" + MISSING_DIRS_TAIL},
        // The main folder found, but no update folder in it: where to unpack.
        {true, false,
         "Could not locate ZARN update directory.\n" + MISSING_DIRS_TAIL +
             "There is no update folder in the collection's main folder ``..'': unpack the update "
             "into a folder named update there, or start with --from.\n"},
    };
    for (const Case& k : cases)
    {
        Collection c;
        c.dir("work");
        if (k.documents)
            c.dir("DOCUMENTS");
        if (k.update)
            c.dir("update");
        const RunResult r = c.run("y\n", "work");
        // The first prompt is still shown and accepted. startupAccepted gets the documents path as
        // found, or the bare name when the directory is missing.
        EXPECT_EQ(r.out, startupAccepted(k.documents ? "../DOCUMENTS" : "DOCUMENTS"));
        EXPECT_EQ(r.err, k.err);
        EXPECT_EQ(r.status, 255);
    }
}

// Neither file counts as a script: one has a one-digit number and the other has a .txt extension,
// so neither matches the two-digit UpdateXY.zrn form.
TEST(Startup, NoScriptIsAnErrorStop)
{
    Collection c;
    c.standard().file("update/Update5.zrn", "DELETE\nx\n").file("update/Update05.txt", "");
    const RunResult r = c.run("y\n");
    EXPECT_EQ(r.out, startupAccepted());
    EXPECT_EQ(r.err, "Error: No ZARN update script file ``UpdateXY.zrn'' found.\n");
    EXPECT_EQ(r.status, 255);
}

// A zero-byte script stops with 255 before any log is made. A script holding just one line end has
// no blocks, and it succeeds.
TEST(Startup, EmptyScriptIsAnErrorStopButOneEmptyLineIsNot)
{
    Collection c;
    c.standard("5.0", 11).script(12, "");
    RunResult r = c.run("y\n");
    EXPECT_EQ(r.out, startupAccepted());
    EXPECT_EQ(r.err, "ZARN update script file ``../update/Update12.zrn'' is empty.\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_FALSE(c.exists("update/Errors12.zrn"));

    c.script(12, "\n");
    r = c.run("y\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, startupAccepted() + PLAIN_PROGRESS + successText());
}

// Every name here differs in case from the standard layout. The empty script then stops the run,
// and the message shows the names as spelled on disk, ../Update/UPDATE12.ZRN, proving the search
// got that far.
TEST(Startup, CaseVariantNamesAreFoundWithTheirDiskSpelling)
{
    Collection c;
    c.dir("Update").dir("Brovant_Tav").file("Documents/ZR_SIDS.TXT", "release 5.0\n");
    c.file("Documents/UPDATE11.zrn", "old\n").file("Update/UPDATE12.ZRN", "");
    const RunResult r = c.run("y\n", "Update");
    EXPECT_EQ(r.out, startupAccepted("../Documents"));
    EXPECT_EQ(r.err, "ZARN update script file ``../Update/UPDATE12.ZRN'' is empty.\n");
    EXPECT_EQ(r.status, 255);
}

// With scripts 100 and 101 present, only 100 runs and is moved into DOCUMENTS, while 101 stays
// behind. Three-digit numbers are written without extra padding.
TEST(Startup, LowestScriptNumberWinsAndNamesTheLog)
{
    Collection c;
    c.standard("5.0", 99).script(100, "; only a comment\n").script(101, "DELETE\nx\n");
    RunResult r = c.run("y\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(c.exists("DOCUMENTS/Update100.zrn"));
    EXPECT_FALSE(c.exists("update/Update100.zrn"));
    EXPECT_TRUE(c.exists("update/Update101.zrn"));

    // With both 5 and 6 present, 5 runs; its log is Errors05.zrn.
    Collection d;
    d.standard("5.0", 4).script(5, "DELETE\nmissing\n").script(6, "DELETE\nother\n");
    r = d.run("y\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, failureText(1, 5));
    EXPECT_EQ(d.read("update/Errors05.zrn"),
              "Line 2, DELETE: File or directory not found.\n    missing\n");
}

// The landmark directory changes at 7 and at 47: update 6 uses BROVANT, 7 through 46 use
// Brovant_Tav, and 47 uses MUSICIANS/B/Brovant_Tav.
TEST(Startup, LandmarkDirectoryDependsOnTheUpdateNumber)
{
    struct Case
    {
        int update;
        std::string landmark;
    };
    for (const Case& k : {Case{6, "BROVANT"}, Case{7, "Brovant_Tav"}, Case{46, "Brovant_Tav"},
                          Case{47, "MUSICIANS/B/Brovant_Tav"}})
    {
        Collection c;
        c.dir("update").file("DOCUMENTS/zr_sids.txt", "release 5.0\n");
        // An empty previous script in DOCUMENTS keeps the missing-previous warning away. The
        // script has no header, so the landmark prompt is the only one that can appear.
        c.file("DOCUMENTS/" + scriptName(k.update - 1), "").script(k.update, "; nothing\n");
        // y accepts the first prompt, and n, after the skipped blank, refuses the landmark prompt.
        // A refusal there still ends with status 0.
        RunResult r = c.run("y n");
        EXPECT_EQ(r.out, startupAccepted() + "\n") << k.update;
        EXPECT_EQ(r.err, landmarkWarning(k.landmark)) << k.update;
        EXPECT_EQ(r.status, 0);

        // Once the landmark exists no second prompt appears, so the n stays unread and the script
        // runs.
        c.dir(k.landmark);
        r = c.run("y n");
        EXPECT_EQ(r.err, "") << k.update;
        EXPECT_EQ(r.status, 0) << k.update;
        EXPECT_EQ(r.out, startupAccepted() + PLAIN_PROGRESS + successText()) << k.update;
    }
}

TEST(Startup, LandmarkWarningCanBeOverridden)
{
    Collection c;
    c.dir("update").file("DOCUMENTS/zr_sids.txt", "release 5.0\n").file("DOCUMENTS/Update46.zrn", "");
    c.script(47, "; nothing\n");
    // Upper-case Y accepts both the first prompt and the landmark prompt.
    const RunResult r = c.run("Y\nY\n");
    EXPECT_EQ(r.err, landmarkWarning("MUSICIANS/B/Brovant_Tav"));
    EXPECT_EQ(r.out, startupAccepted() + "\n" + PLAIN_PROGRESS + successText());
    EXPECT_EQ(r.status, 0);
}

TEST(Startup, PendingCharactersAnswerLaterPrompts)
{
    // "yes": y answers the first prompt, e refuses the landmark prompt at once.
    Collection c;
    c.dir("update").file("DOCUMENTS/zr_sids.txt", "release 5.0\n").script(1, "; x\n");
    const RunResult r = c.run("yes\n");
    EXPECT_EQ(r.err, landmarkWarning("BROVANT"));
    EXPECT_EQ(r.out, startupAccepted() + "\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Startup, VersionReportAndWarning)
{
    struct Case
    {
        std::string release;  // installed; empty: no release line
        std::string header;
        std::string report;
        bool warns;
    };
    const Case cases[] = {
        {"5.0", HEADER_50_TO_51, versionReport("5.0", "5.0"), false},
        {"5.1", HEADER_50_TO_51, versionReport("5.0", "5.1"), true},
        {"4.9", HEADER_50_TO_51, versionReport("5.0", "4.9"), true},
        {"", HEADER_50_TO_51, versionReport("5.0", "CHECK FAILED"), true},
        // Keys in any case, with blanks inside; one key alone gives no report.
        {"3.9", "# previous version : 3.9\n#RESULTINGversion:4.0\n", versionReport("3.9", "3.9"), false},
        {"4.9", "#PreviousVersion: 5.0\n", "", false},
        {"4.9", "#ResultingVersion: 5.1\n", "", false},
        // Keys count only in the first ten lines.
        {"4.9", std::string(9, '\n') + HEADER_50_TO_51, "", false},
    };
    for (const Case& k : cases)
    {
        Collection c;
        // BROVANT and an Update04.zrn in DOCUMENTS keep the landmark and previous-script warnings
        // out, so only the version check can prompt.
        c.dir("update").dir("BROVANT").file("DOCUMENTS/Update04.zrn", "");
        c.file("DOCUMENTS/zr_sids.txt", k.release.empty() ? "no version here\n" : "Release " + k.release + "\n");
        c.script(5, k.header);
        // The n refuses the warning prompt when one appears; otherwise it is never read.
        const RunResult r = c.run("y\nn\n");
        const std::string expected = startupAccepted() + k.report + (k.warns ? WARNING_PROMPT + "\n" : "");
        if (k.warns)
        {
            EXPECT_EQ(r.out, expected) << k.header;
            EXPECT_EQ(r.status, 0);
        }
        else
        {
            // Without a warning the script runs and progress output follows, so only the start of
            // out is compared. The script's move into DOCUMENTS shows that it ran.
            EXPECT_EQ(r.out.substr(0, expected.size()), expected) << k.header;
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(c.exists("DOCUMENTS/Update05.zrn"));
        }
        EXPECT_EQ(r.err, "") << k.header;
    }
}

TEST(Startup, MissingDocumentAndPreviousScriptShareOneWarning)
{
    Collection c;
    // With an empty release, standard() gives no documentation file, as the expected warning
    // shows. Script 10 also finds no 09, and both warnings share the single prompt after the
    // report.
    c.standard("").script(10, HEADER_50_TO_51);
    const RunResult r = c.run("y\nn\n");
    EXPECT_EQ(r.err, "Warning: ZARN documentation file ``zr_sids.txt'' not found.\n\n" +
                         missingPrevious("09"));
    EXPECT_EQ(r.out, startupAccepted() + versionReport("5.0", "CHECK FAILED") + WARNING_PROMPT + "\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Startup, WarningAcceptedRunsTheScript)
{
    Collection c;
    c.standard("5.0").script(103, "; comment\n");
    const RunResult r = c.run("y y");
    // The script has no header, so no report is printed, yet the missing 102 alone brings the
    // prompt. The second y accepts it.
    EXPECT_EQ(r.err, missingPrevious("102"));
    EXPECT_EQ(r.out, startupAccepted() + WARNING_PROMPT + "\n" + PLAIN_PROGRESS + successText());
    EXPECT_EQ(r.status, 0);
}

// Update 1 has no predecessor, so no missing-previous warning appears although no earlier script
// exists.
TEST(Startup, FirstUpdateNeedsNoPreviousScript)
{
    Collection c;
    c.dir("update").dir("BROVANT").file("DOCUMENTS/zr_sids.txt", "release 1.0\n").script(1, "; c\n");
    const RunResult r = c.run("y\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, startupAccepted() + PLAIN_PROGRESS + successText());
}

TEST(Startup, InstalledVersionComesFromTheFirstElevenLines)
{
    struct Case
    {
        std::string document;
        std::string found;
    };
    const Case cases[] = {
        {std::string(10, '\n') + "release 5.0\n", "5.0"},
        {std::string(11, '\n') + "release 5.0\n", "CHECK FAILED"},
        {"release 4.0\nRELEASE 5.0\n", "5.0"},      // a later line replaces an earlier one
        {"release: 5.0\n", "CHECK FAILED"},         // the colon is not part of the key
        {"  release\t 5 . 0 and more\n", "5.0"},
    };
    for (const Case& k : cases)
    {
        Collection c;
        // The header requires 5.0, so every case prints a report and only the found value changes.
        // White space is dropped first, so "5 . 0" reads as 5.0.
        c.standard("5.0", 4).file("DOCUMENTS/zr_sids.txt", k.document).script(5, HEADER_50_TO_51);
        const RunResult r = c.run("y\nn\n");
        const std::string expected = startupAccepted() + versionReport("5.0", k.found);
        // Only the report is compared, because whether a warning follows depends on the found
        // value.
        EXPECT_EQ(r.out.substr(0, expected.size()), expected) << k.document;
    }
}
