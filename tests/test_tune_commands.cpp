// Whole runs of the tune commands: each block's effect on the saved file,
// byte for byte, and the refusals and error entries.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "harness.h"
#include "tunebuilder.h"

using namespace zarntest;

namespace
{
// Spelling on disk. The script refers to the tune in a different case, so every block also
// exercises case-insensitive path resolution.
const std::string TUNE = "MUSICIANS/X/Tune.sid";
const std::string TUNE_IN_SCRIPT = "musicians/x/TUNE.SID";
// Log entries show the path as resolved: relative to the update directory and in the disk's
// spelling, not the script's.
const std::string RESOLVED = "../MUSICIANS/X/Tune.sid";

// Files are compared as byte strings, so any byte the writer changes shows up in the comparison.
std::string asText(const std::vector<ubyte>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// What the writer makes of a tune: a 124-byte header, the load address at the
// start of the data, version 0 and 1 raised to 2.
TuneImage savedForm(TuneImage tune)
{
    // A zero load field is left as it is and nothing is added to the data.
    if (tune.load != 0)
        tune.withLoadAddressInData();
    tune.dataOffset.reset();
    // Flags are cleared together with the version raise, so flag edits on a version 0 or 1 tune
    // vanish from the expected bytes.
    if (tune.version < 2)
    {
        tune.version = 2;
        tune.flags = 0;
    }
    return tune;
}

// Outcome of one block: the run's output and status, the tune file as left afterwards, and the
// error log text, which is empty when no log was written.
struct TuneRun
{
    RunResult result;
    std::string saved;
    std::string log;
};

// Runs "keyword, path, values" on a collection holding tune at TUNE.
TuneRun runBlock(const std::string& keyword, const std::vector<std::string>& values,
                 const TuneImage& tune, const std::string& release = "5.0", const std::string& header = "")
{
    Collection c;
    c.standard(release, 4).file(TUNE, asText(tune.bytes()));
    std::string script = header + keyword + "\n" + TUNE_IN_SCRIPT + "\n";
    for (const std::string& value : values)
        script += value + "\n";
    c.script(5, script);
    // The tune is read back even after a failed run, so refusals can be checked byte for byte
    // against the original.
    TuneRun run{c.run("y\n"), c.read(TUNE), ""};
    if (c.exists("update/Errors05.zrn"))
        run.log = c.read("update/Errors05.zrn");
    return run;
}

// Each log entry is a line naming the script line and the block's label, then the content indented
// by four spaces. The label carries its own colon and blank.
std::string entry(int line, const std::string& label, const std::string& message,
                  const std::string& content = RESOLVED)
{
    return "Line " + std::to_string(line) + ", " + label + message + "\n    " + content + "\n";
}

// Success means status 0, no log at all, and the expected tune in the writer's form. Callers
// describe the edit on the unsaved tune, and savedForm adds the writer's changes.
void expectSaved(const TuneRun& run, const TuneImage& expected, const std::string& what)
{
    EXPECT_EQ(run.result.status, 0) << what << "\n" << run.result.err << run.log;
    EXPECT_EQ(run.log, "") << what;
    EXPECT_EQ(run.saved, asText(savedForm(expected).bytes())) << what;
}

void expectRefused(const TuneRun& run, const TuneImage& original, const std::string& label,
                   const std::string& what)
{
    EXPECT_EQ(run.result.status, 255) << what;
    EXPECT_EQ(run.log, entry(2, label, "Problem writing new sidtune info.")) << what;
    EXPECT_EQ(run.saved, asText(original.bytes())) << what << " must stay untouched";
}

// A 256-byte RSID tune with a zero play address and its load address placed in the data. The RSID
// refusal and acceptance cases start from these values.
TuneImage rsidTune()
{
    TuneImage tune;
    tune.magic = "RSID";
    tune.load = 0x0801;
    tune.init = 0x0810;
    tune.play = 0;
    tune.data.assign(0x100, 0xEA);
    tune.withLoadAddressInData();
    return tune;
}

// change edits a copy of the base to form the expected tune. It is null where the caller builds
// the expectation itself.
struct EditCase
{
    std::string keyword;
    std::vector<std::string> values;
    std::function<void(TuneImage&)> change;
};
}  // namespace

TEST(TuneCommands, EveryCommandChangesItsFields)
{
    TuneImage base;
    base.songs = 3;
    base.flags = 0x0014;  // PAL, 6581
    const EditCase cases[] = {
        {"TITLE", {"New Title"}, [](TuneImage& t) { t.name = "New Title"; }},
        {"AUTHOR", {" Spaced Author "}, [](TuneImage& t) { t.author = " Spaced Author "; }},
        {"RELEASED", {"1987 Somebody"}, [](TuneImage& t) { t.released = "1987 Somebody"; }},
        {"COPYRIGHT", {"1988 Group"}, [](TuneImage& t) { t.released = "1988 Group"; }},
        {"CREDITS", {"T", "A", "R"}, [](TuneImage& t) { t.name = "T"; t.author = "A"; t.released = "R"; }},
        {"CREDITS", {"*", "New Author", "*keep"}, [](TuneImage& t) { t.author = "New Author"; }},
        {"CREDITS", {" *", "*", "*"}, [](TuneImage& t) { t.name = " *"; }},
        {"TITLE", {"*"}, [](TuneImage& t) { t.name = "*"; }},
        {"SPEED", {"5"}, [](TuneImage& t) { t.speed = 5; }},
        {"SPEED", {"0x80000002"}, [](TuneImage& t) { t.speed = 2; }},  // only songs 1 to 3 exist
        {"SONGS", {"12,3"}, [](TuneImage& t) { t.songs = 12; t.startSong = 3; }},
        {"SONGS", {"12"}, [](TuneImage& t) { t.songs = 12; t.startSong = 0; }},
        {"INITPLAY", {"1000,1003"}, [](TuneImage& t) { t.init = 0x1000; t.play = 0x1003; }},
        {"INITPLAY", {"0x2000,0X2003"}, [](TuneImage& t) { t.init = 0x2000; t.play = 0x2003; }},
        {"INITPLAY", {"$1000,$1003"}, [](TuneImage& t) { t.init = 0; t.play = 0; }},
        {"MUSPLAYER", {"1"}, [](TuneImage& t) { t.flags |= 0x01; }},
        {"MUSPLAYER", {"yes"}, [](TuneImage&) {}},
        {"PLAYSID", {"1"}, [](TuneImage& t) { t.flags |= 0x02; }},
        {"CLOCK", {"NTSC"}, [](TuneImage& t) { t.flags = (t.flags & ~0x0C) | 0x08; }},
        {"CLOCK", {"EITHER"}, [](TuneImage& t) { t.flags |= 0x0C; }},
        {"CLOCK", {"UNKNOWN"}, [](TuneImage& t) { t.flags &= ~0x0C; }},
        {"SIDMODEL", {"8580"}, [](TuneImage& t) { t.flags = (t.flags & ~0x30) | 0x20; }},
        {"SIDMODEL", {"ANY"}, [](TuneImage& t) { t.flags |= 0x30; }},
        {"FREEPAGES", {"20,10"}, [](TuneImage& t) { t.relocStartPage = 0x20; t.relocPages = 0x10; }},
        {"FREEPAGES", {"FF,5"}, [](TuneImage& t) { t.relocStartPage = 0xFF; t.relocPages = 0; }},
        {"FREEPAGES", {"20,0"}, [](TuneImage& t) { t.relocStartPage = 0; t.relocPages = 0; }},
        {"FLAGS", {"*", "*", "NTSC", "*"}, [](TuneImage& t) { t.flags = (t.flags & ~0x0C) | 0x08; }},
        {"FLAGS", {"1", "1", "ANY", "8580"}, [](TuneImage& t) { t.flags = 0x01 | 0x02 | 0x0C | 0x20; }},
    };
    // Every case starts again from the same base, so one case's flag changes never carry into the
    // next.
    for (const EditCase& k : cases)
    {
        TuneImage expected = base;
        k.change(expected);
        const TuneRun run = runBlock(k.keyword, k.values, base);
        // values[0] names the case in failure messages, and every case here has at least one
        // value.
        expectSaved(run, expected, k.keyword + " " + k.values[0]);
    }
}

TEST(TuneCommands, RefusedChangesLeaveTheFileUntouched)
{
    TuneImage psid;
    const TuneImage rsid = rsidTune();
    struct Case
    {
        std::string keyword;
        std::vector<std::string> values;
        TuneImage tune;
        std::string label;
    };
    // SONGS and SPEED blocks are logged under UNKNOWN. A clock name that is lower case or has a
    // trailing blank is refused, and so is * outside FLAGS. Start page 0xF0 plus 0x20 pages
    // reaches 0x110, past the last page. The RSID cases refuse speed, a zero PLAYSID flag, init
    // 0xA000 and a nonzero play address.
    const Case cases[] = {
        {"SONGS", {",3"}, psid, "UNKNOWN: "},
        {"SONGS", {""}, psid, "UNKNOWN: "},  // also logs the blank line, checked below
        {"INITPLAY", {",1003"}, psid, "INITPLAY: "},
        {"MUSPLAYER", {"2"}, psid, "MUSPLAYER: "},
        {"PLAYSID", {"-1"}, psid, "PLAYSID: "},
        {"CLOCK", {"pal"}, psid, "CLOCK: "},
        {"CLOCK", {"PAL "}, psid, "CLOCK: "},
        {"CLOCK", {"*"}, psid, "CLOCK: "},
        {"CLOCK", {"6581"}, psid, "CLOCK: "},
        {"SIDMODEL", {"PAL"}, psid, "SIDMODEL: "},
        {"FREEPAGES", {"F0,20"}, psid, "FREEPAGES: "},  // runs past page 0xFF
        {"FREEPAGES", {"03,01"}, psid, "FREEPAGES: "},
        {"FREEPAGES", {"10,01"}, psid, "FREEPAGES: "},  // covers the tune's own first page
        {"FLAGS", {"*", "2", "*", "*"}, psid, "FLAGS: "},
        {"SPEED", {"1"}, rsid, "UNKNOWN: "},
        {"PLAYSID", {"0"}, rsid, "PLAYSID: "},
        {"FLAGS", {"*", "0", "PAL", "6581"}, rsid, "FLAGS: "},
        {"INITPLAY", {"A000,0"}, rsid, "INITPLAY: "},
        {"INITPLAY", {"0810,1003"}, rsid, "INITPLAY: "},
    };
    for (const Case& k : cases)
    {
        const TuneRun run = runBlock(k.keyword, k.values, k.tune);
        const std::string what = k.keyword + " " + k.values[0];
        // An empty value logs the blank value line first and the refusal second, so the entries
        // run out of line order.
        if (k.values[0].empty())
        {
            EXPECT_EQ(run.log, entry(3, k.label, "Premature end of update script?") +
                                   entry(2, k.label, "Problem writing new sidtune info."));
            EXPECT_EQ(run.saved, asText(k.tune.bytes()));
            continue;
        }
        expectRefused(run, k.tune, k.label, what);
        EXPECT_EQ(run.result.err, failureText(1, 5)) << what;
    }
}

TEST(TuneCommands, RsidTunesAcceptWhatTheirRulesAllow)
{
    const TuneImage rsid = rsidTune();
    TuneImage expected = rsid;
    // FLAGS that keep PLAYSID unchanged and set PAL and 6581 pass on RSID, giving 0x14.
    expectSaved(runBlock("FLAGS", {"*", "*", "PAL", "6581"}, rsid), [&] {
        TuneImage t = rsid;
        t.flags = 0x14;
        return t;
    }(), "FLAGS on RSID");
    // A new init with a zero play address passes, and only init differs from the original.
    expected.init = 0x0820;
    expectSaved(runBlock("INITPLAY", {"0820,0"}, rsid), expected, "INITPLAY on RSID");

    // Started from BASIC: SPEED passes, yet RSID files keep a zero speed word.
    TuneImage basic = rsidTune();
    // Zero init with flag 0x02 set. The expected tune is the unchanged input, so speed FFFF leaves
    // no trace in the file.
    basic.init = 0;
    basic.flags = 0x02;
    expectSaved(runBlock("SPEED", {"FFFF"}, basic), basic, "SPEED on BASIC RSID");
}

TEST(TuneCommands, CollectionsBelow39WriteOnlyThePlayerFlag)
{
    TuneImage tune;
    // Below 3.9 only the 0x01 player flag survives, and both relocation bytes are saved as zero
    // whichever command ran.
    tune.flags = 0x01;
    TuneImage expected = tune;
    expected.relocStartPage = expected.relocPages = 0;
    for (const EditCase& k : {EditCase{"CLOCK", {"NTSC"}, nullptr}, EditCase{"SIDMODEL", {"8580"}, nullptr},
                              EditCase{"PLAYSID", {"1"}, nullptr}, EditCase{"FREEPAGES", {"20,10"}, nullptr}})
        expectSaved(runBlock(k.keyword, k.values, tune, "3.8"), expected, k.keyword + " at 3.8");

    // From 3.9 on the whole flags word and the relocation bytes are written.
    TuneImage full = tune;
    // At 3.9, CLOCK NTSC adds 0x08 to the kept 0x01, and the relocation bytes stay as they were.
    full.flags = 0x01 | 0x08;
    expectSaved(runBlock("CLOCK", {"NTSC"}, tune, "3.9"), full, "CLOCK at 3.9");
}

TEST(TuneCommands, TextLengthsAndBlankValues)
{
    TuneImage tune;
    const std::string title32(32, 'T');
    TuneImage expected = tune;
    expected.name = title32;
    // 32 characters is the longest title kept whole.
    expectSaved(runBlock("TITLE", {title32}, tune), expected, "32 characters");

    TuneRun run = runBlock("TITLE", {title32 + "X"}, tune);
    EXPECT_EQ(run.log, entry(3, "TITLE: ", "SID credit string too long."));
    EXPECT_EQ(run.saved, asText(savedForm(expected).bytes()));

    // A blank value is reported but still used.
    run = runBlock("AUTHOR", {"   "}, tune);
    expected = tune;
    expected.author = "   ";
    EXPECT_EQ(run.log, entry(3, "AUTHOR: ", "Premature end of update script?"));
    EXPECT_EQ(run.saved, asText(savedForm(expected).bytes()));

    run = runBlock("CREDITS", {"", "*", std::string(40, 'R')}, tune);
    expected = tune;
    expected.name = "";
    expected.released = std::string(32, 'R');
    EXPECT_EQ(run.log, entry(3, "CREDITS: ", "Premature end of update script?") +
                           entry(5, "CREDITS: ", "SID credit string too long."));
    EXPECT_EQ(run.saved, asText(savedForm(expected).bytes()));
}

TEST(TuneCommands, Update10TakesBlankCreditsAndFlagsLinesAsValues)
{
    const std::string header = "#PreviousVersion: 2.3\n#ResultingVersion: 2.4\n";
    TuneImage tune;
    // Installed 2.3 matches the header, so there is no warning prompt.
    TuneRun run = runBlock("CREDITS", {"", "B", ""}, tune, "2.3", header);
    TuneImage expected = tune;
    expected.name = expected.released = "";
    expected.author = "B";
    expected.flags = 0;
    EXPECT_EQ(run.log, "");
    EXPECT_EQ(run.saved, asText(savedForm(expected).bytes()));

    run = runBlock("TITLE", {""}, tune, "2.3", header);
    EXPECT_EQ(run.log, entry(5, "TITLE: ", "Premature end of update script?"));

    // Any other pair of header versions keeps the check.
    run = runBlock("CREDITS", {"", "B", "C"}, tune, "2.4", "#PreviousVersion: 2.4\n#ResultingVersion: 2.5\n");
    EXPECT_EQ(run.log, entry(5, "CREDITS: ", "Premature end of update script?"));
}

TEST(TuneCommands, PathAsLastLineUsesAnEmptyValue)
{
    TuneImage tune;
    TuneRun run = runBlock("TITLE", {}, tune);
    TuneImage expected = tune;
    expected.name = "";
    EXPECT_EQ(run.log, entry(0, "TITLE: ", "Premature end of update script?"));
    EXPECT_EQ(run.saved, asText(savedForm(expected).bytes()));
}

// Value lines are taken as written, so a leading ; becomes part of the title.
TEST(TuneCommands, CommentLineAfterThePathIsTheValue)
{
    TuneImage tune;
    TuneImage expected = tune;
    expected.name = "; not a comment here";
    expectSaved(runBlock("TITLE", {"; not a comment here"}, tune), expected, "comment as value");
}

TEST(TuneCommands, UnresolvedPathDiscardsItsValueLines)
{
    Collection c;
    TuneImage tune;
    c.standard("5.0", 4).file(TUNE, asText(tune.bytes()));
    // The three lines after the missing tune are discarded unread, keyword
    // lines included, so the tune that follows is still a CREDITS block.
    c.script(5, "CREDITS\nmissing.sid\nTITLE\nAUTHOR\nx\n" + TUNE_IN_SCRIPT + "\nA\nB\nC\n");
    const RunResult r = c.run("y\n");
    // The missing path is logged as the script wrote it, with no resolution applied.
    EXPECT_EQ(c.read("update/Errors05.zrn"), entry(2, "CREDITS: ", "File not found or permission denied.", "missing.sid"));
    TuneImage expected = tune;
    expected.name = "A";
    expected.author = "B";
    expected.released = "C";
    EXPECT_EQ(c.read(TUNE), asText(savedForm(expected).bytes()));
    EXPECT_EQ(withProgressMarked(r.out, 9), startupAccepted() + PROGRESS_DISPLAY);
    // One failed block sets status 255 even though the later block saved.
    EXPECT_EQ(r.status, 255);
}

TEST(TuneCommands, SkipCountsFollowTheCommand)
{
    struct Case
    {
        std::string keyword;
        int skipped;
    };
    // The count is how many value lines each command discards after an unresolved path: FLAGS
    // drops four, and FIXLOAD drops none.
    for (const Case& k : {Case{"TITLE", 1}, Case{"SPEED", 1}, Case{"FLAGS", 4}, Case{"FIXLOAD", 0}})
    {
        Collection c;
        c.standard("5.0", 4);
        std::string script = k.keyword + "\nmissing.sid\n";
        for (int i = 0; i < 4; ++i)
            script += "DELETE\n";
        script += "gone.txt\n";
        c.script(5, script);
        c.run("y\n");
        // After the skipped lines, the first remaining DELETE keyword rules.
        std::string expected = entry(2, k.keyword == "SPEED" ? "UNKNOWN: " : k.keyword + ": ",
                                     "File not found or permission denied.", "missing.sid");
        if (k.skipped == 4)
            expected += entry(7, "FLAGS: ", "File not found or permission denied.", "gone.txt");
        else
            expected += entry(7, "DELETE: ", "File or directory not found.", "gone.txt");
        EXPECT_EQ(c.read("update/Errors05.zrn"), expected) << k.keyword;
    }
}

TEST(TuneCommands, FixLoadDropsTheRedundantLoadAddress)
{
    TuneImage tune;
    tune.load = 0x1000;
    // Read low byte first, the first two data bytes 02 10 are 0x1002, which is the load address
    // plus 2. FIXLOAD drops them and raises the load address by 2.
    tune.data = {0x02, 0x10, 0xA9, 0x00, 0x60, 0x60};
    TuneImage expected = tune;
    expected.load = 0x1002;
    expected.data = {0xA9, 0x00, 0x60, 0x60};
    expectSaved(runBlock("FIXLOAD", {}, tune), expected, "FIXLOAD");

    // Two blocks move it by 4 in all: each loads what the previous one saved.
    Collection c;
    c.standard("5.0", 4).file(TUNE, asText(tune.bytes()));
    // The same path twice makes two FIXLOAD blocks under one keyword. The second block starts at
    // 0x1002 and drops A9 00.
    c.script(5, "FIXLOAD\n" + TUNE_IN_SCRIPT + "\n" + TUNE_IN_SCRIPT + "\n");
    EXPECT_EQ(c.run("y\n").status, 0);
    expected.load = 0x1004;
    expected.data = {0x60, 0x60};
    EXPECT_EQ(c.read(TUNE), asText(savedForm(expected).bytes()));
}

TEST(TuneCommands, FixLoadRefusesTunesWithoutTwoDataBytes)
{
    // The header and two data bytes that repeat the load address.
    TuneImage bare;
    // After one FIXLOAD this tune has load 0x1002 and no data left.
    bare.data = {0x00, 0x10};
    bare.load = 0x1000;
    const TuneRun run = runBlock("FIXLOAD", {}, bare);
    // Two bytes of data can be dropped; after that nothing is left.
    EXPECT_EQ(run.log, "");
    TuneImage once = bare;
    once.load = 0x1002;
    once.data.clear();
    EXPECT_EQ(run.saved, asText(savedForm(once).bytes()));

    Collection c;
    c.standard("5.0", 4).file(TUNE, run.saved);
    c.script(5, "FIXLOAD\n" + TUNE_IN_SCRIPT + "\n");
    // A second FIXLOAD on the tune with no data is refused with status 255, and the file stays as
    // the first run left it.
    EXPECT_EQ(c.run("y\n").status, 255);
    EXPECT_EQ(c.read("update/Errors05.zrn"), entry(2, "FIXLOAD: ", "Problem writing new sidtune info."));
    EXPECT_EQ(c.read(TUNE), run.saved);
}

TEST(TuneCommands, FilesThatAreNotTunesGiveTwoEntries)
{
    Collection c;
    c.standard("5.0", 4).file("MUSICIANS/X/notes.txt", "just text\n").dir("MUSICIANS/X/Dir.sid");
    c.script(5, "TITLE\nMUSICIANS/X/notes.txt\nNew\nMUSICIANS/X/dir.sid\nNew\nFIXLOAD\nMUSICIANS/X/notes.txt\n"
                "MUSICIANS/X/dir.sid\n");
    const RunResult r = c.run("y\n");
    // Each failed load is followed by a second entry from the save step, so every target gives two
    // entries.
    EXPECT_EQ(c.read("update/Errors05.zrn"),
              entry(2, "TITLE: ", "Could not load sidtune file.", "../MUSICIANS/X/notes.txt") +
                  entry(2, "TITLE: ", "Could not save sidtune file.", "../MUSICIANS/X/notes.txt") +
                  entry(4, "TITLE: ", "Could not load sidtune file.", "../MUSICIANS/X/Dir.sid") +
                  entry(4, "TITLE: ", "Could not save sidtune file.", "../MUSICIANS/X/Dir.sid") +
                  entry(7, "FIXLOAD: ", "Could not load sidtune file.", "../MUSICIANS/X/notes.txt") +
                  entry(7, "FIXLOAD: ", "Could not save sidtune file.", "../MUSICIANS/X/notes.txt") +
                  // Nothing was read from a directory, so there are no bytes to drop.
                  entry(8, "FIXLOAD: ", "Could not load sidtune file.", "../MUSICIANS/X/Dir.sid") +
                  entry(8, "FIXLOAD: ", "Problem writing new sidtune info.", "../MUSICIANS/X/Dir.sid"));
    // The text file keeps its bytes although a save was attempted.
    EXPECT_EQ(c.read("MUSICIANS/X/notes.txt"), "just text\n");
    EXPECT_EQ(r.err, failureText(8, 5));
}

TEST(TuneCommands, CopyrightDependsOnTheInstalledVersion)
{
    TuneImage tune;
    // Below 5.1 COPYRIGHT is RELEASED, and its entries say COPYRIGHT.
    TuneRun run = runBlock("COPYRIGHT", {std::string(33, 'c')}, tune, "5.0");
    EXPECT_EQ(run.log, entry(3, "COPYRIGHT: ", "SID credit string too long."));
    // RELEASED blocks are labelled COPYRIGHT below 5.1 too.
    run = runBlock("RELEASED", {std::string(33, 'c')}, tune, "5.0");
    EXPECT_EQ(run.log, entry(3, "COPYRIGHT: ", "SID credit string too long."));
    // At 5.1 the RELEASED block keeps its own label.
    run = runBlock("RELEASED", {std::string(33, 'c')}, tune, "5.1", "");
    EXPECT_EQ(run.log, entry(3, "RELEASED: ", "SID credit string too long."));

    // From 5.1 on every COPYRIGHT block is ignored: nothing is logged, the
    // file is not rewritten, and the lines after it run as blocks of their own.
    Collection c;
    c.standard("5.1", 4).file(TUNE, asText(tune.bytes()));
    c.script(5, "COPYRIGHT\n" + TUNE_IN_SCRIPT + "\n" + "missing.sid\n");
    const RunResult r = c.run("y\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The file is compared with its original bytes rather than savedForm, since it is not
    // rewritten.
    EXPECT_EQ(c.read(TUNE), asText(tune.bytes()));
}

TEST(TuneCommands, PackedTuneIsSavedUnpacked)
{
    Collection c;
    c.standard("5.0", 4);
    // The packed test file is placed at the tune path, and the script names it like any other
    // tune.
    c.file(TUNE, [] {
        std::ifstream in(ZARN_TESTDATA_DIR "/pp20/psid_tune.pp", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }());
    c.script(5, "TITLE\n" + TUNE_IN_SCRIPT + "\nUnpacked\n");
    EXPECT_EQ(c.run("y\n").status, 0);
    // The .out file holds the expected unpacked bytes. Parsed, retitled and passed through
    // savedForm, it gives the exact file the run must leave.
    const std::vector<ubyte> unpacked = readFileBytes(ZARN_TESTDATA_DIR "/pp20/psid_tune.out");
    TuneImage expected = TuneImage::parse(unpacked);
    expected.name = "Unpacked";
    EXPECT_EQ(c.read(TUNE), asText(savedForm(expected).bytes()));
}
