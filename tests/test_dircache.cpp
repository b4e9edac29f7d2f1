// The run's directory listings: every lookup must answer what listing the
// directory afresh answers, whatever changes the program made before it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "DirCache.h"
#include "FileLayer.h"
#include "harness.h"
#include "sidtune.h"
#include "tunebuilder.h"

using namespace zarntest;

namespace
{
// What the uncached walk answers: the first entry in listing order that
// matches regardless of case.
std::string freshLookup(const std::string& dir, const std::string& name)
{
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr)
        return "<unlistable>";
    std::string found = "<none>";
    while (const dirent* entry = readdir(listing))
    {
        const std::string entryName = entry->d_name;
        if (entryName != "." && entryName != ".." && strcasecmp(entry->d_name, name.c_str()) == 0)
        {
            found = entryName;
            break;
        }
    }
    closedir(listing);
    return found;
}

std::string cachedLookup(const std::string& dir, const std::string& name)
{
    DIR* probe = opendir(dir.c_str());
    const bool listable = probe != nullptr;
    if (probe != nullptr)
        closedir(probe);
    const char* found = dircache::findEntry(dir.c_str(), name.c_str());
    if (found != nullptr)
        return found;
    return listable ? "<none>" : "<unlistable>";
}

// Creates an empty file the way the program does: reported once made.
void createFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0664);
    if (fd >= 0)
        ::close(fd);
    dircache::entryChanged(path.c_str());
}

void writeTune(const std::string& path, const std::string& title)
{
    TuneImage tune;
    tune.name = title;
    writeFileBytes(path, tune.bytes());
    dircache::entryChanged(path.c_str());
}

// Keeps listings for as long as it lives, starting from none.
class CacheOn
{
 public:
    CacheOn() { dircache::enable(); }
    ~CacheOn() { dircache::disable(); }
    CacheOn(const CacheOn&) = delete;
    CacheOn& operator=(const CacheOn&) = delete;
};

class DirCacheTest : public ::testing::Test
{
 protected:
    Collection c;
    CacheOn cacheOn;

    std::string root = c.root();  // where the tree under test lies

    std::string at(const std::string& rel) const { return root + "/" + rel; }
    void changeAtRandomAndLookUp();

    void expectFresh(const std::vector<std::string>& dirs, const std::vector<std::string>& names,
                     const std::string& after)
    {
        for (const std::string& dir : dirs)
        {
            DIR* probe = opendir(at(dir).c_str());
            ASSERT_EQ(dircache::isDirectory(at(dir).c_str()), probe != nullptr)
                << dir << " after " << after;
            if (probe != nullptr)
                closedir(probe);
        }
        for (const std::string& dir : dirs)
            for (const std::string& name : names)
                ASSERT_EQ(cachedLookup(at(dir), name), freshLookup(at(dir), name))
                    << "in " << dir << " for " << name << " after " << after;
    }
};
}  // namespace

// Random creations, removals, moves, copies, directory changes and tune
// saves, with names that differ only in case, in a directory large enough
// for the hash index and in small ones; after each change every name is
// looked up everywhere. Kept listings follow removals and additions
// themselves, which must give what the file system lists: on the disk's
// file system here and on tmpfs, which orders entries otherwise.
void DirCacheTest::changeAtRandomAndLookUp()
{
    ASSERT_EQ(mkdir(at("Big").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at("Small").c_str(), 0755), 0);
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(writeFileBytes(at("Big/filler" + std::to_string(i) + ".sid"), {}));
    const std::vector<std::string> dirs = {".", "Big", "Small", "Big/Sub", "Big/SUB", "Small/sub"};
    const std::vector<std::string> names = {"tune.sid", "TUNE.SID", "Tune.sid", "sub", "SUB",
                                            "Sub", "Filler7.SID", "missing", "Big", "small"};
    const std::vector<std::string> parents = {"Big", "Small", "Big/Sub", "Small/SUB"};
    std::mt19937 random(20240612);
    auto pick = [&random](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
    };
    expectFresh(dirs, names, "the start");
    for (int step = 0; step < 400; ++step)
    {
        const std::string path = at(pick(parents) + "/" + pick(names));
        std::string what;
        switch (random() % 7)
        {
            case 0:
                createFile(path);
                what = "creating " + path;
                break;
            case 1:
                filelayer::removeEntry(path.c_str());
                what = "removing " + path;
                break;
            case 2:
                filelayer::makeDirectory(path.c_str(), 0777);
                what = "making directory " + path;
                break;
            case 3:
                filelayer::removeDirectory(path.c_str());
                what = "removing directory " + path;
                break;
            case 4:
            {
                const std::string dest = at(pick(parents) + "/" + pick(names));
                struct stat source;
                if (lstat(path.c_str(), &source) == 0)
                    filelayer::moveFile(path.c_str(), dest.c_str(), source);
                what = "moving " + path + " to " + dest;
                break;
            }
            case 5:
            {
                filelayer::StagedFile copy;
                if (copy.create(path.c_str(), 0664) && copy.write("copy", 4))
                    copy.commitNew(path.c_str());
                what = "copying to " + path;
                break;
            }
            default:
            {
                writeTune(path, "Tune");
                sidTune tune(path.c_str(), 51);
                tune.savePSIDfile(path.c_str(), true);
                what = "saving tune " + path;
                break;
            }
        }
        expectFresh(dirs, names, what);
        if (HasFatalFailure())
            return;
    }
}

TEST_F(DirCacheTest, EveryLookupAfterEveryChangeMatchesAFreshListing)
{
    changeAtRandomAndLookUp();
}

TEST_F(DirCacheTest, EveryLookupAfterEveryChangeMatchesAFreshListingOnTmpfs)
{
    char pattern[] = "/dev/shm/zarn-dircache-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        GTEST_SKIP() << "no /dev/shm here";
    root = pattern;
    changeAtRandomAndLookUp();
    EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
}

// Of two names that differ only in case, the one listed first is found; when
// it goes, the other one is.
TEST_F(DirCacheTest, FirstListedSpellingWinsBeforeAndAfterChanges)
{
    c.file("D/dup.sid", "").file("D/DUP.SID", "");
    const std::string first = freshLookup(at("D"), "Dup.Sid");
    const std::string second = first == "dup.sid" ? "DUP.SID" : "dup.sid";
    EXPECT_EQ(cachedLookup(at("D"), "Dup.Sid"), first);
    filelayer::removeEntry(at("D/" + first).c_str());
    EXPECT_EQ(cachedLookup(at("D"), "dup.sid"), second);
    createFile(at("D/" + first));
    EXPECT_EQ(cachedLookup(at("D"), "dup.sid"), freshLookup(at("D"), "dup.sid"));
}

// A directory reached under two names, through a link or as the working
// directory, is one directory: a change made under one name shows under all.
TEST_F(DirCacheTest, ChangesShowUnderEveryNameOfADirectory)
{
    c.dir("Real");
    ASSERT_EQ(symlink("Real", at("Alias").c_str()), 0);
    EXPECT_EQ(cachedLookup(at("Alias"), "new.sid"), "<none>");
    EXPECT_EQ(cachedLookup(at("Real"), "new.sid"), "<none>");

    createFile(at("Real/New.sid"));
    EXPECT_EQ(cachedLookup(at("Alias"), "new.sid"), "New.sid");

    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(at("Real").c_str()), 0);
    createFile("Local.sid");  // reported without a directory part
    filelayer::removeEntry("New.sid");
    const std::string local = cachedLookup(at("Alias"), "local.sid");
    const std::string removed = cachedLookup(at("Real"), "new.sid");
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(local, "Local.sid");
    EXPECT_EQ(removed, "<none>");
}

// A removed directory, or a removed link to one, takes its listings along:
// what is made later under the same name is listed afresh.
TEST_F(DirCacheTest, WhatReplacesARemovedDirectoryIsListedAfresh)
{
    c.file("Real/inside.sid", "").file("Gone/old.sid", "");
    ASSERT_EQ(symlink("Real", at("Link").c_str()), 0);
    ASSERT_EQ(symlink("Gone", at("ToGone").c_str()), 0);
    EXPECT_EQ(cachedLookup(at("Link"), "inside.sid"), "inside.sid");
    EXPECT_EQ(cachedLookup(at("Gone"), "old.sid"), "old.sid");
    EXPECT_EQ(cachedLookup(at("ToGone"), "old.sid"), "old.sid");

    filelayer::removeEntry(at("Link").c_str());
    filelayer::makeDirectory(at("Link").c_str(), 0777);
    EXPECT_EQ(cachedLookup(at("Link"), "inside.sid"), "<none>");

    filelayer::removeEntry(at("Gone/old.sid").c_str());
    EXPECT_EQ(cachedLookup(at("ToGone"), "old.sid"), "<none>");
    filelayer::removeDirectory(at("Gone").c_str());
    EXPECT_EQ(cachedLookup(at("Gone"), "old.sid"), "<unlistable>");
    EXPECT_EQ(cachedLookup(at("ToGone"), "old.sid"), "<unlistable>");
    filelayer::makeDirectory(at("Gone").c_str(), 0777);
    createFile(at("Gone/OLD.SID"));
    EXPECT_EQ(cachedLookup(at("Gone"), "old.sid"), "OLD.SID");

    // Once more, with the name now standing for another directory, which
    // cannot share the removed one's identity.
    EXPECT_EQ(cachedLookup(at("ToGone"), "old.sid"), "OLD.SID");
    filelayer::removeEntry(at("Gone/OLD.SID").c_str());
    EXPECT_EQ(cachedLookup(at("ToGone"), "old.sid"), "<none>");
    filelayer::removeDirectory(at("Gone").c_str());
    ASSERT_EQ(symlink("Real", at("Gone").c_str()), 0);
    dircache::entryChanged(at("Gone").c_str());
    EXPECT_EQ(cachedLookup(at("ToGone"), "inside.sid"), "inside.sid");
}

// On a file system that lists a renamed entry in a new place (tmpfs), a tune
// save can change which of two spellings is listed first.
TEST(DirCache, ATuneSaveKeepsTheFirstListedSpellingExact)
{
    char pattern[] = "/dev/shm/zarn-dircache-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        GTEST_SKIP() << "no /dev/shm here";
    const std::string dir = pattern;
    writeTune(dir + "/tune.sid", "lower");
    writeTune(dir + "/TUNE.SID", "upper");
    CacheOn on;
    for (int save = 0; save < 4; ++save)
    {
        const std::string first = freshLookup(dir, "Tune.Sid");
        ASSERT_EQ(cachedLookup(dir, "Tune.Sid"), first) << "before save " << save;
        const std::string other = dir + "/" + (first == "tune.sid" ? "TUNE.SID" : "tune.sid");
        sidTune tune(other.c_str(), 51);
        ASSERT_TRUE(tune.savePSIDfile(other.c_str(), true));
        EXPECT_EQ(cachedLookup(dir, "Tune.Sid"), freshLookup(dir, "Tune.Sid")) << "after save " << save;
    }
    for (const char* name : {"/tune.sid", "/TUNE.SID", ""})
        std::remove((dir + name).c_str());
}

// A save into a directory without names that differ only in case cannot
// change any answer: its listing is kept. A save that creates its file
// changes the names: the listing goes.
TEST_F(DirCacheTest, ASaveKeepsATwinFreeListingOnly)
{
    c.dir("D");
    writeTune(at("D/a.sid"), "a");
    writeTune(at("D/b.sid"), "b");
    EXPECT_EQ(cachedLookup(at("D"), "A.SID"), "a.sid");
    const size_t kept = dircache::listingCount();
    {
        sidTune tune(at("D/a.sid").c_str(), 51);
        ASSERT_TRUE(tune.savePSIDfile(at("D/a.sid").c_str(), true));
        EXPECT_EQ(dircache::listingCount(), kept);
        ASSERT_EQ(rename(at("D/a.sid").c_str(), at("elsewhere.sid").c_str()), 0);
        dircache::entryChanged(at("D/a.sid").c_str());
        EXPECT_EQ(cachedLookup(at("D"), "A.SID"), "<none>");
        ASSERT_TRUE(tune.savePSIDfile(at("D/a.sid").c_str(), true));
    }
    EXPECT_EQ(cachedLookup(at("D"), "A.SID"), "a.sid");
}

// Outside a script run nothing is kept: changes nobody reported are seen.
TEST(DirCache, DisabledListsAfresh)
{
    Collection c;
    c.dir("D");
    dircache::disable();
    EXPECT_EQ(dircache::findEntry(c.abs("D").c_str(), "x"), nullptr);
    c.file("D/X", "");
    EXPECT_STREQ(dircache::findEntry(c.abs("D").c_str(), "x"), "X");
    EXPECT_EQ(dircache::listingCount(), 0u);

    CacheOn on;
    EXPECT_STREQ(dircache::findEntry(c.abs("D").c_str(), "x"), "X");
    EXPECT_EQ(dircache::listingCount(), 1u);
}

// Whole runs: the file commands change the tree and later blocks look up
// exactly what changed.
namespace
{
std::string tuneText(const std::string& title)
{
    TuneImage tune;
    tune.name = title;
    const std::vector<ubyte> bytes = tune.bytes();
    return std::string(bytes.begin(), bytes.end());
}

bool hasTitle(const Collection& c, const std::string& rel, const std::string& title)
{
    return c.exists(rel) && TuneImage::parse(readFileBytes(c.abs(rel))).name == title;
}

struct ChangeThenLookup
{
    const char* what;
    std::vector<std::pair<std::string, std::string>> tunes;  // path, title
    std::vector<std::string> dirs;
    std::string script;
    std::string log;                   // expected error log, empty when none
    std::vector<std::string> gone;     // paths that must not exist afterwards
    std::vector<std::pair<std::string, std::string>> titled;  // path, title afterwards
};

Collection& build(Collection& c, const ChangeThenLookup& k)
{
    c.standard("5.0", 4);
    for (const auto& tune : k.tunes)
        c.file(tune.first, tuneText(tune.second));
    for (const std::string& dir : k.dirs)
        c.dir(dir);
    c.script(5, k.script);
    return c;
}

std::string logEntry(int line, const std::string& label, const std::string& content)
{
    return "Line " + std::to_string(line) + ", " + label + "File not found or permission denied.\n    " +
           content + "\n";
}
}  // namespace

TEST(DirCacheRuns, LookupsAfterMkdirMoveReplaceAndDeleteSeeTheChange)
{
    const ChangeThenLookup cases[] = {
        {"a tune moved into a new directory is edited there",
         {{"MUSICIANS/X/Old.sid", "Old"}, {"update/New.sid", "New"}},
         {},
         "TITLE\nmusicians/x/old.sid\nSeen\nMKDIR\nMUSICIANS/X/Newdir\n"
         "MOVE\nupdate/NEW.SID\nmusicians/x/NEWDIR\nTITLE\nMUSICIANS/X/newdir/new.sid\nMoved\n",
         "",
         {"update/New.sid"},
         {{"MUSICIANS/X/Old.sid", "Seen"}, {"MUSICIANS/X/Newdir/NEW.SID", "Moved"}}},
        {"a deleted tune gives way to one spelt otherwise",
         {{"MUSICIANS/X/Tune.sid", "Old"}, {"update/TUNE.SID", "Incoming"}},
         {},
         "TITLE\nmusicians/x/tune.sid\nSeen\nDELETE\nMUSICIANS/X/Tune.sid\n"
         "MOVE\nupdate/TUNE.SID\nMUSICIANS/X\nTITLE\nmusicians/x/tune.sid\nAfter\n",
         "",
         {"MUSICIANS/X/Tune.sid"},
         {{"MUSICIANS/X/TUNE.SID", "After"}}},
        {"a deleted tune is not found again",
         {{"MUSICIANS/X/Tune.sid", "Old"}},
         {},
         "TITLE\nmusicians/x/tune.sid\nSeen\nDELETE\nMUSICIANS/X/TUNE.SID\n"
         "TITLE\nMUSICIANS/X/Tune.sid\nLate\n",
         logEntry(7, "TITLE: ", "MUSICIANS/X/Tune.sid"),
         {"MUSICIANS/X/Tune.sid"},
         {}},
        {"a moved tune is found at its new place only",
         {{"MUSICIANS/X/Tune.sid", "Old"}, {"MUSICIANS/Y/Other.sid", "Other"}},
         {},
         "TITLE\nmusicians/x/tune.sid\nSeen\nmusicians/y/other.sid\nSeen\n"
         "MOVE\nMUSICIANS/X/Tune.sid\nmusicians/y/\n"
         "TITLE\nMUSICIANS/X/Tune.sid\nLost\nMUSICIANS/Y/TUNE.SID\nFound\n",
         logEntry(10, "TITLE: ", "MUSICIANS/X/Tune.sid"),
         {"MUSICIANS/X/Tune.sid"},
         {{"MUSICIANS/Y/Tune.sid", "Found"}, {"MUSICIANS/Y/Other.sid", "Seen"}}},
        {"a removed directory made again in another spelling",
         {{"update/a.sid", "A"}},
         {"MUSICIANS/X/Old"},
         "MKDIR\nmusicians/x/old\nDELETE\nMUSICIANS/X/OLD\nMKDIR\nMUSICIANS/X/OLD\n"
         "MOVE\nupdate/a.sid\nmusicians/x/old\nTITLE\nMUSICIANS/X/old/A.SID\nIn new dir\n",
         "",
         {"MUSICIANS/X/Old"},
         {{"MUSICIANS/X/OLD/a.sid", "In new dir"}}},
        {"a replaced tune is edited under its new spelling",
         {{"MUSICIANS/X/Tune.sid", "Old"}, {"update/tune.SID", "New"}},
         {},
         "TITLE\nmusicians/x/tune.sid\nSeen\nREPLACE\nupdate/tune.SID\nMUSICIANS/X/TUNE.sid\n"
         "TITLE\nmusicians/x/tune.sid\nReplaced\n",
         "",
         {"MUSICIANS/X/Tune.sid", "update/tune.SID"},
         {{"MUSICIANS/X/TUNE.sid", "Replaced"}}},
    };
    for (const ChangeThenLookup& k : cases)
    {
        Collection c;
        const RunResult result = build(c, k).run("y\n");
        const std::string log = c.exists("update/Errors05.zrn") ? c.read("update/Errors05.zrn") : "";
        EXPECT_EQ(log, k.log) << k.what;
        EXPECT_EQ(result.status, k.log.empty() ? 0 : 255) << k.what;
        for (const std::string& path : k.gone)
            EXPECT_FALSE(c.exists(path)) << k.what << ": " << path;
        for (const auto& titled : k.titled)
            EXPECT_TRUE(hasTitle(c, titled.first, titled.second)) << k.what << ": " << titled.first;
    }
}

// Of two tunes spelt alike but for case, DELETE takes the one listed first;
// the next lookup of that name finds the other.
TEST(DirCacheRuns, AfterDeletingTheFirstListedSpellingTheOtherIsFound)
{
    Collection c;
    c.standard("5.0", 4)
        .file("MUSICIANS/X/Dup.sid", tuneText("One"))
        .file("MUSICIANS/X/DUP.SID", tuneText("Two"));
    DIR* listing = opendir(c.abs("MUSICIANS/X").c_str());
    ASSERT_NE(listing, nullptr);
    std::string first;
    while (const dirent* entry = readdir(listing))
        if (strcasecmp(entry->d_name, "dup.sid") == 0 && first.empty())
            first = entry->d_name;
    closedir(listing);
    const std::string second = first == "Dup.sid" ? "DUP.SID" : "Dup.sid";
    c.script(5, "TITLE\nmusicians/x/dup.sid\nSeen\nDELETE\nmusicians/x/dup.sid\n"
                "TITLE\nmusicians/x/dup.sid\nSurvivor\n");
    EXPECT_EQ(c.run("y\n").status, 0);
    EXPECT_FALSE(c.exists("MUSICIANS/X/" + first));
    EXPECT_TRUE(hasTitle(c, "MUSICIANS/X/" + second, "Survivor"));
}
