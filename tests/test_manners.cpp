// How the tool talks: -q, the dry run's summary, the end of input.
#include <gtest/gtest.h>

#include <set>

#include "harness.h"
#include "journal_collection.h"

using namespace zarntest;

namespace
{
// The last line of every successful run; in the quiet cases a clean run prints it and nothing
// else.
const std::string SUCCESS_LINE = "Update was successful! Update directory is no longer needed.\n";
// The version warning and its prompt, printed in full even under -q when the release found differs
// from the one the script's header requires.
const std::string WARNING_PROMPT =
    "***************\n*** WARNING ***\n***************\n\n"
    "Errors will likely occur if you continue.\nDo you wish to continue? (y/n) : ";

// Only the arguments are set; every other option keeps its default.
RunOptions options(const std::vector<std::string>& arguments)
{
    RunOptions run;
    run.arguments = arguments;
    return run;
}

// A standard collection for the given release, with 46 passed to standard, one file to delete and
// script number 47 holding the given text.
void withScript(Collection& c, const std::string& release, const std::string& script)
{
    c.standard(release, 46).file("MUSICIANS/A/x.txt", "x").script(47, script);
}
}  // namespace

// Quiet: the last line, and whatever goes wrong, as the run prints it.
TEST(Quiet, PrintsOnlyWhatGoesWrongAndTheLastLine)
{
    // Each row gives a collection, arguments and standard input, and the exact standard output,
    // standard error and exit status expected.
    struct Case
    {
        const char* what;
        std::string release;
        std::string script;
        std::vector<std::string> arguments;
        std::string input;
        std::string out;
        std::string err;
        int status;
    };
    // Scripts without this header print no version lines; with release 4.9 found, the header's 5.0
    // brings up the warning.
    const std::string versions = "#PreviousVersion: 5.0\n#ResultingVersion: 5.1\n";
    // Separate and joined short options (-q -y against -qy, -q -n against -qn) are both covered; a
    // failed run exits 255, a dry run that would log an error exits 1.
    const Case cases[] = {
        {"a clean run answered by -y", "5.0", versions + "DELETE\nMUSICIANS/A/x.txt\n", {"-q", "-y"}, "",
         SUCCESS_LINE, "", 0},
        {"the first prompt shown bare where it waits", "5.0", "DELETE\nMUSICIANS/A/x.txt\n", {"--quiet"},
         "y\n", "Do you wish to continue? (y/n) : " + SUCCESS_LINE, "", 0},
        {"the version warning stays", "4.9", versions + "DELETE\nMUSICIANS/A/x.txt\n", {"-qy"}, "",
         "This update requires ZARN version: 5.0\nThe update tool has found version: 4.9\n\n" +
             WARNING_PROMPT + "y\n\n" + SUCCESS_LINE,
         "", 0},
        {"errors", "5.0", "DELETE\nMUSICIANS/A/missing.txt\n", {"-q", "-y"}, "", "", failureText(1, 47), 255},
        {"a dry run that would succeed", "5.0", "DELETE\nMUSICIANS/A/x.txt\n", {"-q", "-n"}, "",
         "Dry run: the update would succeed.\n", "", 0},
        {"a dry run that would log an error", "5.0", "DELETE\nMUSICIANS/A/missing.txt\n", {"-qn"}, "",
         "The error log the update would write (Errors47.zrn):\n"
         "Line 2, DELETE: File or directory not found.\n    MUSICIANS/A/missing.txt\n\n"
         "Dry run: the update would log 1 error.\n",
         "", 1},
    };
    for (const Case& k : cases)
    {
        // A fresh collection for each case, so no run's changes reach the next.
        Collection c;
        withScript(c, k.release, k.script);
        const RunResult r = c.run(k.input, options(k.arguments));
        EXPECT_EQ(r.out, k.out) << k.what;
        EXPECT_EQ(r.err, k.err) << k.what;
        EXPECT_EQ(r.status, k.status) << k.what;
    }
}

// The summary's counts stand in one column.
TEST(DryRunOutput, TheSummaryIsAligned)
{
    Collection c;
    withScript(c, "5.0", "DELETE\nMUSICIANS/A/x.txt\n");
    const RunResult r = c.run("", dryRun());
    const size_t start = r.out.find("Changes the update would make:\n");
    ASSERT_NE(start, std::string::npos) << r.out;
    // The rows start on the line after the header.
    size_t at = r.out.find('\n', start) + 1;
    std::set<size_t> columns;
    int rows = 0;
    // A row is any line starting with two spaces; the first line without them ends the summary.
    for (; r.out.compare(at, 2, "  ") == 0; at = r.out.find('\n', at) + 1, ++rows)
    {
        const std::string row = r.out.substr(at, r.out.find('\n', at) - at);
        // The column of each row's first digit; one column shared by all rows leaves the set with
        // one entry.
        columns.insert(row.find_first_of("0123456789"));
        // Each label's first colon is followed by a space.
        EXPECT_EQ(row[row.find(':') + 1], ' ') << row;
    }
    EXPECT_EQ(rows, 8);
    EXPECT_EQ(columns.size(), 1u) << r.out;
}
