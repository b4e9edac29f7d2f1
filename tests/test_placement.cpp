// A start in the wrong folder: the messages and the status stay, and one
// more line says where to go; the run, the dry run and --undo alike.
#include <gtest/gtest.h>

#include "harness.h"

using namespace zarntest;

namespace
{
// Checks that starting the update tool from the wrong folder keeps its usual error messages and
// exit status and adds one line that says where to go. Each PlacementCase builds a standard
// collection, puts the update script in scriptFolder and starts the tool in cwd, once as a plain
// run and once with --dry-run. The expected error output is err followed by hint, the status must
// be 255, and the collection tree with its journal must be unchanged. A separate test covers
// --undo started below the update folder, and a start in the update folder itself, where nothing
// may follow the usual message.
const std::string BOTH_MISSING =
    "Could not locate ZARN documents directory.\nCould not locate ZARN update directory.\n\n"
    "Error: zarnupdate must be run from within the ZARN update directory.\n";
// Only the documents line, as for the case started inside the nested update/update folder.
const std::string DOCUMENTS_MISSING =
    "Could not locate ZARN documents directory.\n\n"
    "Error: zarnupdate must be run from within the ZARN update directory.\n";
// Used where the start is in update but the script lies one level deeper.
const std::string NO_SCRIPT = "Error: No ZARN update script file ``UpdateXY.zrn'' found.\n";
// Compared only against the tail of the output that starts with its first words.
const std::string NO_RUN =
    "Error: There is no run to take back: no run of an update was recorded in this\n"
    "collection (a run made with --no-journal cannot be taken back). ``zarnupdate\n"
    "--undo'' looks for the journal in ``../.zarnupdate'', the main directory of the collection\n"
    "whose update directory it is started in.\n";
// A single MKDIR command; its folder must not appear in the tree after any of the runs.
const std::string SCRIPT = "MKDIR\nMUSICIANS/New\n";

// The expected output is err + hint, so err must end exactly where the added line begins.
struct PlacementCase
{
    const char* name;
    const char* scriptFolder;  // where the update's script lies
    const char* cwd;           // where the tool is started
    std::string err;           // the messages as they stand
    std::string hint;          // the line added
};

// Each hint gives the update folder relative to cwd, e.g. from MUSICIANS/B two levels up and then
// into update: ``../../update''.
const PlacementCase CASES[] = {
    {"InTheMainFolder", "update", "", BOTH_MISSING, "The collection's update folder is ``update'': cd update\n"},
    {"BelowTheUpdateFolder", "update", "update/Docs/old", BOTH_MISSING,
     "The collection's update folder is ``../..'': cd ../..\n"},
    {"ElsewhereInTheCollection", "update", "MUSICIANS/B", BOTH_MISSING,
     "The collection's update folder is ``../../update'': cd ../../update\n"},
    {"TooDeepStartedInTheUpdateFolder", "update/update47", "update", NO_SCRIPT,
     "The update is one folder too deep, in ``update47'': move what it holds into this folder and "
     "start again.\n"},
    {"TooDeepStartedInTheMainFolder", "update/update", "", BOTH_MISSING,
     "The update is one folder too deep, in ``update/update'': move what it holds into ``update'', then "
     "start in it (cd update).\n"},
    {"TooDeepStartedThere", "update/update", "update/update", DOCUMENTS_MISSING,
     "The update is one folder too deep, in ``.'': move what it holds into ``..'', then start in it "
     "(cd ..).\n"},
};

// Empty fixture; it exists only so that CASES can be passed as parameters.
class Placement : public ::testing::TestWithParam<PlacementCase>
{
};
}  // namespace

TEST_P(Placement, KeepsTheMessagesAndSaysWhereToGo)
{
    const PlacementCase& k = GetParam();
    Collection c;
    // The extra folder update/Docs/old is where BelowTheUpdateFolder starts.
    c.standard("5.0", 46).dir("update/Docs/old");
    // For the too-deep cases this puts the script one level below update, so update itself holds
    // none.
    c.file(std::string(k.scriptFolder) + "/" + scriptName(47), SCRIPT);
    // Taken after setup, so a change made by either of the two runs fails the comparison.
    const Tree before = c.treeWithJournal();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"--dry-run"}})
    {
        RunOptions options;
        options.cwdRel = k.cwd;
        options.arguments = arguments;
        const RunResult r = c.run("y\n", options);
        // The arguments are printed so a failure shows whether the plain run or the dry run
        // differed.
        EXPECT_EQ(r.err, k.err + k.hint) << testing::PrintToString(arguments);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(c.treeWithJournal(), before);
    }
}

// Test names come from the case names, so a failing case is named in the output.
INSTANTIATE_TEST_SUITE_P(Cases, Placement, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<PlacementCase>& info) {
                             return std::string(info.param.name);
                         });

// --undo with no run to take back, started below the update folder, and
// nothing added where the start was right.
TEST(PlacementUndo, SaysWhereTheUpdateFolderIs)
{
    Collection c;
    c.standard("5.0", 46).dir("update/sub").script(47, SCRIPT);
    RunOptions options;
    options.arguments = {"--undo"};
    options.cwdRel = "update/sub";
    // No run was recorded, so --undo has nothing to take back; from update/sub it gets the two
    // missing-directory lines and a hint of ``..''.
    RunResult r = c.run("", options);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, BOTH_MISSING + "The collection's update folder is ``..'': cd ..\n");
    options.cwdRel = "update";
    r = c.run("", options);
    // Everything from "Error: There is no run" to the end must be exactly NO_RUN, so no hint
    // follows it; text before it is not checked.
    EXPECT_EQ(r.err.substr(r.err.find("Error: There is no run")), NO_RUN);
}
