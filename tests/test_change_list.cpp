// --list: one line per change, in script order, the same for a run and a
// dry run, and nothing in the tree.
#include <gtest/gtest.h>

#include "harness.h"
#include "journal_collection.h"

using namespace zarntest;

namespace
{
void build(Collection& c)
{
    c.standard("5.0", 46)
        .file("MUSICIANS/A/T.sid", journalTuneBytes("Old Title", true))
        .file("MUSICIANS/A/Gone.sid", "gone")
        .file("MUSICIANS/C/W.sid", "old w")
        .file("update/N.sid", "new")
        .file("update/W.sid", "new w")
        .dir("MUSICIANS/Empty");
    c.script(47,
             "MKDIR\nMUSICIANS/D\n"
             "MOVE\nupdate/N.sid\nMUSICIANS/D/\n"
             "REPLACE\nupdate/W.sid\nMUSICIANS/C/W.sid\n"
             "DELETE\nMUSICIANS/A/Gone.sid\nMUSICIANS/Empty\nMUSICIANS/Missing.sid\n"
             "TITLE\nMUSICIANS/A/T.sid\nNew Title\n"
             "AUTHOR\nMUSICIANS/A/T.sid\nOld Title\n");
}

const std::string LISTED =
    "Line 2, MKDIR: folder made MUSICIANS/D\n"
    "Line 4, MOVE: moved update/N.sid -> MUSICIANS/D/N.sid\n"
    "Line 7, REPLACE: replaced MUSICIANS/C/W.sid with update/W.sid\n"
    "Line 10, DELETE: deleted MUSICIANS/A/Gone.sid\n"
    "Line 11, DELETE: folder removed MUSICIANS/Empty\n"
    "Line 14, TITLE: MUSICIANS/A/T.sid: title \"Old Title\" -> \"New Title\"\n"
    "Line 17, AUTHOR: MUSICIANS/A/T.sid: author \"Test Author\" -> \"Old Title\"\n";
}  // namespace

// Every kind of change, a failed block left out (the log names it), and the
// run's lines equal to the dry run's; the collection as a run without the
// list leaves it.
TEST(ChangeList, ListsEachChangeInScriptOrder)
{
    Collection plain;
    build(plain);
    plain.run("y\n");

    Collection c;
    build(c);
    const RunResult dry = c.run("", withArguments({"--dry-run", "--list"}));
    const RunResult real = c.run("y\n", withArguments({"--list"}));
    EXPECT_EQ(listedChanges(dry.out), LISTED) << dry.out;
    EXPECT_EQ(listedChanges(real.out), LISTED) << real.out;
    EXPECT_EQ(real.status, 255);  // MUSICIANS/Missing.sid
    EXPECT_EQ(c.tree(), plain.tree());
}

// A clean run lists the script's copy in the documents folder last, and
// the list is printed in a quiet run too, before the last line.
TEST(ChangeList, ACleanQuietRunListsTheArchivedScript)
{
    Collection c;
    c.standard("5.0", 46).file("MUSICIANS/A/x.txt", "x").script(47, "DELETE\nMUSICIANS/A/x.txt\n");
    const RunResult r = c.run("", withArguments({"-q", "-y", "-l"}));
    EXPECT_EQ(r.out,
              "What changed, in script order:\n"
              "Line 2, DELETE: deleted MUSICIANS/A/x.txt\n"
              "After the script: new DOCUMENTS/Update47.zrn (the applied script)\n\n"
              "Update was successful! Update directory is no longer needed.\n");
    EXPECT_EQ(r.status, 0);
}
