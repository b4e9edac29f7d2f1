// The interpreter loop: line classes, keywords and modes, the progress
// display and the error log's entries and labels.
#include "script_run.h"

#include <algorithm>

using namespace zarntest;

namespace
{
class Interpreter : public ScriptRun
{
};
}  // namespace

TEST_F(Interpreter, ParameterLinesBeforeTheFirstKeywordAreMismatches)
{
    c.file("MUSICIANS/x.txt", "x");
    // A keyword in lower case is a parameter line like any other.
    run("MUSICIANS/x.txt\ndelete\n\nDELETE\nmusicians/X.TXT\n");
    removed("MUSICIANS/x.txt");
    expectErrors(2,
                 "Line 1, UNKNOWN: Keyword/parameter mismatch?\n    MUSICIANS/x.txt\n"
                 "Line 2, UNKNOWN: Keyword/parameter mismatch?\n    delete\n");
}

TEST_F(Interpreter, KeywordsIgnoreWhiteSpaceButNotCase)
{
    c.file("MUSICIANS/a.txt", "a").file("MUSICIANS/b.txt", "b");
    // " D E L\tETE " is the keyword; "Delete" after it is a path to delete.
    run(" D E L\tETE \nMUSICIANS/a.txt\nDelete\nMUSICIANS/b.txt\n");
    removed("MUSICIANS/a.txt");
    removed("MUSICIANS/b.txt");
    expectErrors(1, "Line 3, DELETE: File or directory not found.\n    Delete\n");
}

TEST_F(Interpreter, OneKeywordHeadsEveryBlockUntilTheNext)
{
    c.file("update/one.sid", "1").file("update/two.sid", "2").file("MUSICIANS/old.txt", "o");
    run("; header comment\n"
        "MOVE\n"
        "\n"
        "# a comment between keyword and block\n"
        "update/one.sid\nMUSICIANS/B/\n"
        "   \t\n"
        "update/two.sid\nMUSICIANS/B/Two.sid\n"
        "DELETE\nMUSICIANS/old.txt\n"
        "MKDIR\n");  // a keyword as the last line only sets the mode
    moved("update/one.sid", "MUSICIANS/B/one.sid");
    moved("update/two.sid", "MUSICIANS/B/Two.sid");
    removed("MUSICIANS/old.txt");
    expectSuccess();
}

TEST(InterpreterEnd, TrailingBlankAndCommentLinesEndTheRun)
{
    struct Case
    {
        std::string tail;
        int lines;
    };
    for (const Case& k : {Case{"\n\n  \n", 5}, Case{"; last words\n", 3}, Case{"# one\n\n; two", 5}})
    {
        Collection c;
        c.standard("5.0", 46).file("MUSICIANS/x.txt", "x").script(47, "DELETE\nMUSICIANS/x.txt\n" + k.tail);
        RunOptions atTerminal;
        atTerminal.terminalOutput = true;
        const RunResult r = c.run("y\n", atTerminal);
        // The lines skipped after line 3 do not move the display.
        EXPECT_EQ(r.out, startupAccepted() + progressText(k.lines, {1, 2, 3}) + successText()) << k.tail;
        EXPECT_EQ(r.status, 0) << k.tail;
        EXPECT_FALSE(c.exists("MUSICIANS/x.txt"));
    }
}

TEST_F(Interpreter, ProgressDisplayRedrawsInPlaceAndEndsAt100)
{
    // Four lines: one percent is 0.05 lines, summed in single precision, so
    // line 1 shows 19% rather than 20%; the loop reads lines 1 and 4 itself.
    RunOptions atTerminal;
    atTerminal.terminalOutput = true;
    run("#PreviousVersion: 5.0\n#ResultingVersion: 5.1\nMKDIR\nMUSICIANS/New\n", atTerminal);
    EXPECT_EQ(r.out.substr(startupAccepted().size()),
              "This update requires ZARN version: 5.0\nThe update tool has found version: 5.0\n\n"
              "Working :   0%\b\b\b\b 19%\b\b\b\b 80%\b\b\b\b100%\n\n" + successText());
}

// Only the first line of a block and keyword lines move the display: not the
// blank and comment lines in front of a block, nor the lines its command reads
// or discards, whatever the command makes of them.
TEST(InterpreterProgress, OnlyTheLinesTheLoopReadsMoveTheDisplay)
{
    struct Case
    {
        const char* what;
        std::string script;
        std::vector<int> loopLines;
    };
    const Case cases[] = {
        {"blank and comment lines, two MOVE pairs",
         "; header comment\nMOVE\n\n# comment\nupdate/one.sid\nMUSICIANS/B/\n   \t\n"
         "update/two.sid\nMUSICIANS/B/Two.sid\nDELETE\nMUSICIANS/old.txt\nMKDIR\n",
         {1, 3, 7, 10, 11, 12}},
        {"a MOVE pair whose source is missing",
         "MOVE\nnone.sid\nMUSICIANS/\nDELETE\nMUSICIANS/old.txt\n", {1, 2, 4, 5}},
        {"value lines read, none for FIXLOAD",
         "TITLE\nMUSICIANS/old.txt\nA Title\nCREDITS\nMUSICIANS/old.txt\n\n;\nC\n"
         "FIXLOAD\nMUSICIANS/old.txt\nDELETE\nMUSICIANS/old.txt\n",
         {1, 2, 4, 5, 9, 10, 11, 12}},
        {"value lines of missing tunes discarded, keyword lines included",
         "CREDITS\nmissing.sid\nTITLE\nAUTHOR\nx\nother.sid\nA\nB\nC\nFLAGS\nnone.sid\n\n\n\n\n",
         {1, 2, 6, 10, 11}},
    };
    for (const Case& k : cases)
    {
        Collection c;
        c.standard("5.0", 46).file("update/one.sid", "1").file("update/two.sid", "2");
        c.file("MUSICIANS/old.txt", "o").script(47, k.script);
        RunOptions atTerminal;
        atTerminal.terminalOutput = true;
        const RunResult r = c.run("y\n", atTerminal);
        const int lines = static_cast<int>(std::count(k.script.begin(), k.script.end(), '\n'));
        const std::string progress = progressText(lines, k.loopLines);
        EXPECT_EQ(r.out.substr(0, startupAccepted().size() + progress.size()),
                  startupAccepted() + progress)
            << k.what;
    }
}

TEST_F(Interpreter, EveryTuneModeLabelsItsEntries)
{
    const char* const keywords[] = {"TITLE", "AUTHOR", "RELEASED", "SPEED", "SONGS", "CREDITS",
                                    "INITPLAY", "MUSPLAYER", "PLAYSID", "CLOCK", "SIDMODEL",
                                    "FREEPAGES", "FLAGS"};
    const char* const labels[] = {"TITLE: ", "AUTHOR: ", "COPYRIGHT: ", "UNKNOWN: ", "UNKNOWN: ",
                                  "CREDITS: ", "INITPLAY: ", "MUSPLAYER: ", "PLAYSID: ", "CLOCK: ",
                                  "SIDMODEL: ", "FREEPAGES: ", "FLAGS: "};
    std::string script;
    std::string log;
    int line = 0;
    for (size_t i = 0; i < sizeof keywords / sizeof keywords[0]; ++i)
    {
        // The missing tune's value lines are blank, so discarding them is harmless.
        script += std::string(keywords[i]) + "\nnone.sid\n\n\n\n\n";
        log += "Line " + std::to_string(line + 2) + ", " + labels[i] +
               "File not found or permission denied.\n    none.sid\n";
        line += 6;
    }
    run(script);
    EXPECT_EQ(c.read("update/" + errorLogName(UPDATE)), log);
    EXPECT_EQ(r.err, failureText(13, UPDATE));
}

TEST_F(Interpreter, ErrorLogStartsEmptyOnEveryRun)
{
    c.file("update/" + errorLogName(UPDATE), "stale entries of an earlier run\n");
    run("DELETE\nnothing.here\n");
    EXPECT_EQ(c.read("update/" + errorLogName(UPDATE)),
              "Line 2, DELETE: File or directory not found.\n    nothing.here\n");
}

TEST_F(Interpreter, CopyrightBlocksFromVersion51AreIgnored)
{
    c.file("DOCUMENTS/zr_sids.txt", "release 5.1\n").file("MUSICIANS/x.txt", "x");
    // No header, so no version warning; the COPYRIGHT blocks log nothing and
    // read no value lines; DELETE then works as usual.
    run("COPYRIGHT\nnone.sid\nnone2.sid\nDELETE\nMUSICIANS/x.txt\n");
    removed("MUSICIANS/x.txt");
    expectSuccess();
}
