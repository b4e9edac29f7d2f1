// --from FILE: an update applied straight from its archive. Hostile and
// damaged archives are refused with nothing changed; a good one ends as the
// same update unpacked by hand; a dry run changes nothing, not even the
// update folder.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <sys/stat.h>

#include "harness.h"
#include "journal_collection.h"
#include "script_run.h"

using namespace zarntest;

namespace
{
// The update script the archives carry: it makes MUSICIANS/N, moves update/New.sid into it and
// deletes MUSICIANS/A/Old.txt, which buildCollection puts there, so a run that applies it changes
// three places in the tree.
const std::string SCRIPT = "MKDIR\nMUSICIANS/N\nMOVE\nupdate/New.sid\nMUSICIANS/N/\n"
                           "DELETE\nMUSICIANS/A/Old.txt\n";

// One archive entry as writeArchive lays it down; the braced lists in UPDATE_FILES and HOSTILE
// build entries through this constructor.
struct Item
{
    // By default an entry is an empty regular file with no link.
    Item(std::string name, std::string data = "", unsigned type = AE_IFREG, std::string link = "")
        : name(std::move(name)), data(std::move(data)), type(type), link(std::move(link))
    {
    }
    std::string name;
    std::string data;
    // A libarchive file type such as AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFIFO or AE_IFCHR.
    unsigned type;
    std::string link;  // a symbolic link's target, or a hard link's other name
};

// The good update: four regular files and one folder entry; the folder's name ends in a slash, and
// the "4 files" of the unpack message counts only the regular ones.
const std::vector<Item> UPDATE_FILES = {
    {"Update47.zrn", SCRIPT}, {"New.sid", "a new tune"}, {"Readme.1st", "notes"}, {"docs/", "", AE_IFDIR},
    {"docs/more.txt", "more"}};

// Writes an archive of the given format ("zip", "7zip", "tar") with the
// entries as given, however they are named.
void writeArchive(const std::string& path, const std::string& format, const std::vector<Item>& items,
                  bool gzip = false)
{
    archive* a = archive_write_new();
    // Any format other than zip or 7zip is written as a restricted pax tar.
    if (format == "zip")
        archive_write_set_format_zip(a);
    else if (format == "7zip")
        archive_write_set_format_7zip(a);
    else
        archive_write_set_format_pax_restricted(a);
    // Only the gzipped tar case in GOOD turns this on.
    if (gzip)
        archive_write_add_filter_gzip(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const Item& item : items)
    {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_filetype(entry, item.type);
        archive_entry_set_perm(entry, item.type == AE_IFDIR ? 0755 : 0644);
        // A symbolic link stores its target; for any other type a non-empty link makes the entry a
        // hard link to that name, as in the HardLink case, whose type is still AE_IFREG.
        if (item.type == AE_IFLNK)
            archive_entry_set_symlink(entry, item.link.c_str());
        else if (!item.link.empty())
            archive_entry_set_hardlink(entry, item.link.c_str());
        // Only a regular entry without a link has a size and data; folders, links, FIFOs and
        // devices are written with size zero and no data.
        archive_entry_set_size(entry, item.type == AE_IFREG && item.link.empty()
                                          ? static_cast<la_int64_t>(item.data.size())
                                          : 0);
        // EXPECT rather than ASSERT, so a refused header is reported with the entry's name and the
        // remaining entries are still written.
        EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << item.name << archive_error_string(a);
        if (item.type == AE_IFREG && item.link.empty() && !item.data.empty())
            archive_write_data(a, item.data.data(), item.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// A collection ready for update 47, without an update folder.
void buildCollection(Collection& c)
{
    // A collection at release 46, waiting for update 47, with the file the script's DELETE needs.
    c.standard("5.0", 46).file("MUSICIANS/A/Old.txt", "old");
    // Without an update folder, --from must make one, which lets the tests see whether a dry run
    // or a refusal left it behind.
    removeTree(c.abs("update"));
}

// An empty cwd starts the run in the collection's main folder; the extra arguments follow "--from
// ARCHIVE" in order.
RunOptions fromArchive(const std::string& archive, const std::string& cwd,
                       std::vector<std::string> more = {})
{
    RunOptions options;
    options.cwdRel = cwd;
    options.arguments = {"--from", archive};
    options.arguments.insert(options.arguments.end(), more.begin(), more.end());
    return options;
}

// An archive that must be refused; reason is a piece of the expected stderr, matched as a
// substring.
struct Hostile
{
    const char* name;
    std::string format;
    std::vector<Item> items;
    std::string reason;  // in the refusal
};

// The good update with the extra entries after it, so the only thing wrong with the archive is
// what the extra entries bring.
std::vector<Item> withUpdate(std::vector<Item> extra)
{
    std::vector<Item> items = UPDATE_FILES;
    items.insert(items.end(), extra.begin(), extra.end());
    return items;
}

// NameTwice repeats New.sid, FileAndFolder uses the file Readme.1st as a folder, NoScript lacks
// Update47.zrn, and ZipBomb holds 40u << 20 = 41943040 zero bytes, which compress to very little.
const Hostile HOSTILE[] = {
    {"AbsoluteName", "tar", withUpdate({{"/tmp/zarn-evil.sid", "x"}}), "is an absolute name"},
    {"DotDot", "zip", withUpdate({{"../MUSICIANS/evil.sid", "x"}}), "leads out of its folder"},
    {"DotDotInside", "tar", withUpdate({{"docs/../../evil.sid", "x"}}), "leads out of its folder"},
    {"BackslashDotDot", "zip", withUpdate({{"..\\evil.sid", "x"}}), "leads out of its folder"},
    {"SymbolicLink", "tar", withUpdate({{"Link.sid", "", AE_IFLNK, "/etc/passwd"}}), "is a symbolic link"},
    {"HardLink", "tar", withUpdate({{"Other.sid", "", AE_IFREG, "New.sid"}}), "is a hard link"},
    {"Fifo", "tar", withUpdate({{"pipe", "", AE_IFIFO}}), "is a FIFO"},
    {"Device", "tar", withUpdate({{"dev", "", AE_IFCHR}}), "is a character device"},
    {"JournalFolder", "zip", withUpdate({{".zarnupdate/Update47.journal", "x"}}),
     "would be the run journal's folder"},
    {"NameTwice", "tar", withUpdate({{"New.sid", "again"}}), "is in it twice"},
    {"FileAndFolder", "tar", withUpdate({{"Readme.1st/x", "x"}}), "is a file and a folder"},
    {"NoScript", "zip", {Item("New.sid", "x")}, "holds no update script"},
    {"ZipBomb", "zip", withUpdate({{"zeros.bin", std::string(40u << 20, '\0')}}), "an archive bomb?"},
};

class FromArchiveRefuses : public ::testing::TestWithParam<Hostile>
{
};
}  // namespace

// Each hostile archive is run once with -y and once with --dry-run; both must fail with 255, name
// the reason, print nothing on stdout and leave the tree and journal as they were.
TEST_P(FromArchiveRefuses, AndChangesNothing)
{
    const Hostile& k = GetParam();
    Collection c;
    buildCollection(c);
    const std::string archive = c.outside(std::string("hostile.") + k.format);
    writeArchive(archive, k.format, k.items);
    // The snapshot is taken once, so anything the first run left behind would also fail the second
    // comparison.
    const Tree before = c.treeWithJournal();
    for (const std::vector<std::string>& more :
         {std::vector<std::string>{"-y"}, std::vector<std::string>{"--dry-run"}})
    {
        const RunResult r = c.run("", fromArchive(archive, "", more));
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, k.reason)) << r.err;
        EXPECT_TRUE(contains(r.err, "\nNothing was changed.\n")) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(c.treeWithJournal(), before) << firstDifference(c.treeWithJournal(), before);
    }
    struct stat info;
    // lstat, so even a dangling link at the absolute name would count as written outside the
    // collection.
    EXPECT_NE(lstat("/tmp/zarn-evil.sid", &info), 0);
}

// The test names come from Hostile::name, so each name must be unique and usable as an identifier.
INSTANTIATE_TEST_SUITE_P(Cases, FromArchiveRefuses, ::testing::ValuesIn(HOSTILE),
                         [](const ::testing::TestParamInfo<Hostile>& info) {
                             return std::string(info.param.name);
                         });

// A damaged archive: cut short, or no archive at all.
TEST(FromArchive, RefusesADamagedArchive)
{
    Collection c;
    buildCollection(c);
    const std::string whole = c.outside("whole.zip");
    writeArchive(whole, "zip", withUpdate({{"big.bin", patternedBytes(200000)}}));
    const std::string bytes = fileContents(whole);
    // Keeping only the first half drops the end of the zip, where its central directory is
    // written.
    writeBytes(c.outside("cut.zip"), bytes.substr(0, bytes.size() / 2));
    writeBytes(c.outside("text.zip"), "this is not an archive\n");
    const Tree before = c.treeWithJournal();
    for (const char* name : {"cut.zip", "text.zip"})
    {
        const RunResult r = c.run("", fromArchive(c.outside(name), "", {"-y"}));
        EXPECT_EQ(r.status, 255) << name;
        EXPECT_TRUE(contains(r.err, "is refused: ")) << r.err;
        EXPECT_EQ(c.treeWithJournal(), before) << name;
    }
}

namespace
{
// The same update unpacked by hand, run and compared: from the main folder
// or the update folder, zip, 7z or a gzipped tar with a top folder.
struct Good
{
    const char* name;
    std::string format;
    bool gzip;
    // An empty topFolder puts every entry at the top level of the archive.
    std::string topFolder;  // every name inside it
};

const Good GOOD[] = {
    {"Zip", "zip", false, ""},
    {"SevenZip", "7zip", false, ""},
    {"TarGzInAFolderNamedUpdate", "tar", true, "update/"},
    {"ZipInAFolderOfItsOwn", "zip", false, "Update47/"},
};

class FromArchiveApplies : public ::testing::TestWithParam<Good>
{
};
}  // namespace

TEST_P(FromArchiveApplies, AsTheUpdateUnpackedByHand)
{
    const Good& k = GetParam();
    Collection byHand;
    // The reference: the same files unpacked into update/ directly and run with --list, answering
    // y at the prompt.
    buildCollection(byHand);
    for (const Item& item : UPDATE_FILES)
        if (item.type == AE_IFDIR)
            byHand.dir("update/" + item.name);
        else
            byHand.file("update/" + item.name, item.data);
    const RunResult expected = byHand.run("y\n", withArguments({"--list"}));
    ASSERT_EQ(expected.status, 0) << expected.err;

    Collection c;
    buildCollection(c);
    std::vector<Item> items;
    // A top folder gets its own folder entry ahead of its contents.
    if (!k.topFolder.empty())
        items.push_back({k.topFolder, "", AE_IFDIR});
    // Item is taken by value, so the prefix changes a copy and UPDATE_FILES stays as it is.
    for (Item item : UPDATE_FILES)
    {
        item.name = k.topFolder + item.name;
        items.push_back(item);
    }
    const std::string archive = c.outside("update." + k.format);
    writeArchive(archive, k.format, items, k.gzip);

    // The dry run first: nothing changes, and it foretells the run.
    const Tree before = c.treeWithJournal();
    // No input is given: a dry run must not reach a prompt, and --list lets its output be compared
    // with the real runs.
    const RunResult dry = c.run("", fromArchive(archive, "", {"--dry-run", "--list"}));
    EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
    EXPECT_EQ(c.treeWithJournal(), before);
    // A dry run does not even create the update folder.
    EXPECT_FALSE(c.exists("update"));

    const RunResult r = c.run("y\n", fromArchive(archive, "", {"--list"}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The top folder, whether named update or not, is stripped: four files are unpacked straight
    // into update.
    EXPECT_TRUE(contains(r.out, "The update archive is unpacked into ``update'': 4 files, ")) << r.out;
    EXPECT_EQ(listedChanges(r.out), listedChanges(expected.out));
    EXPECT_EQ(listedChanges(dry.out), listedChanges(expected.out));
    EXPECT_EQ(c.tree(), byHand.tree()) << firstDifference(c.tree(), byHand.tree());
}

INSTANTIATE_TEST_SUITE_P(Cases, FromArchiveApplies, ::testing::ValuesIn(GOOD),
                         [](const ::testing::TestParamInfo<Good>& info) {
                             return std::string(info.param.name);
                         });

// An update folder that is there already: used when it holds exactly the
// archive's files (also started in it), refused when it differs in any way.
TEST(FromArchive, AnExistingUpdateFolderIsUsedOnlyWhenItHoldsTheSameFiles)
{
    struct Case
    {
        const char* what;
        void (*change)(Collection&);
        bool used;
    };
    // The changed file keeps its length and differs by one byte, and the longer one adds one byte,
    // so sizes alone cannot make the two match; the last case leaves update an empty folder.
    const Case cases[] = {
        {"the same files", [](Collection&) {}, true},
        {"a file more", [](Collection& c) { c.file("update/Errors47.zrn", ""); }, false},
        {"a file less", [](Collection& c) { unlink(c.abs("update/Readme.1st").c_str()); }, false},
        {"a file changed", [](Collection& c) { c.file("update/New.sid", "a new tunE"); }, false},
        {"a file longer", [](Collection& c) { c.file("update/New.sid", "a new tune!"); }, false},
        {"an empty folder", [](Collection& c) { removeTree(c.abs("update")); c.dir("update"); }, false},
    };
    for (const Case& k : cases)
    {
        // Each case runs once from the main folder and once from the update folder.
        for (const char* cwd : {"", "update"})
        {
            SCOPED_TRACE(std::string(k.what) + " started in ``" + cwd + "''");
            Collection c;
            buildCollection(c);
            for (const Item& item : UPDATE_FILES)
                if (item.type == AE_IFDIR)
                    c.dir("update/" + item.name);
                else
                    c.file("update/" + item.name, item.data);
            k.change(c);
            const std::string archive = c.outside("update.zip");
            writeArchive(archive, "zip", UPDATE_FILES);
            const Tree before = c.treeWithJournal();
            const RunResult r = c.run("y\n", fromArchive(archive, cwd));
            if (k.used)
            {
                EXPECT_EQ(r.status, 0) << r.err;
                // rfind from position 0 checks that stdout begins with this message.
                EXPECT_EQ(r.out.rfind("The update folder ``update'' holds the archive's files already: "
                                      "nothing to unpack.\n", 0),
                          0u)
                    << r.out;
                // The script did run: New.sid reached the folder its MKDIR made.
                EXPECT_TRUE(c.exists("MUSICIANS/N/New.sid"));
                continue;
            }
            EXPECT_EQ(r.status, 255);
            EXPECT_TRUE(contains(r.err, "is there already and does not hold exactly the files of the archive"))
                << r.err;
            // A refusal leaves even the differing update folder exactly as it was.
            EXPECT_EQ(c.treeWithJournal(), before);
        }
    }
}

// A write that fails halfway (a file-size limit) leaves neither the update
// folder nor the folder it was unpacked in.
TEST(FromArchive, AFailedUnpackLeavesNothing)
{
    Collection c;
    buildCollection(c);
    const std::string archive = c.outside("update.zip");
    // A 300000-byte entry is sure to pass the 100000-byte limit set below, so the unpack fails in
    // the middle of writing big.bin.
    writeArchive(archive, "zip", withUpdate({{"big.bin", patternedBytes(300000)}}));
    const Tree before = c.treeWithJournal();
    RunOptions options = fromArchive(archive, "", {"-y"});
    options.fileSizeLimit = 100000;
    const RunResult r = c.run("", options);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(contains(r.err, "Error: Could not unpack the update archive ")) << r.err;
    EXPECT_TRUE(contains(r.err, "big.bin")) << r.err;
    // The tree matching the snapshot shows that the partly written files and the update folder
    // were both removed.
    EXPECT_EQ(c.treeWithJournal(), before) << firstDifference(c.treeWithJournal(), before);
}

// Elsewhere than the main folder and the update folder, --from is refused
// with the way to the update folder; no at the first prompt leaves the
// update unpacked and says so.
TEST(FromArchive, WhereItStartsAndAfterANo)
{
    Collection c;
    buildCollection(c);
    const std::string archive = c.outside("update.zip");
    writeArchive(archive, "zip", UPDATE_FILES);
    // Started in MUSICIANS, --from is refused before anything is unpacked, even with -y.
    RunResult r = c.run("", fromArchive(archive, "MUSICIANS", {"-y"}));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Error: --from is started in the collection's main folder or in its update folder.\n"
                     "There is no update folder in the collection's main folder ``..'': unpack the update "
                     "into a folder named update there, or start with --from.\n");
    // The second run, from the main folder, answers n at the first prompt: it still exits 0, and
    // the unpacked update stays in place with its script as written.
    r = c.run("n\n", fromArchive(archive, ""));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "(y/n) : Nothing was changed but the update folder, which holds the "
                                "unpacked archive now.\n"))
        << r.out;
    EXPECT_EQ(fileContents(c.abs("update/Update47.zrn")), SCRIPT);
}
