// The file layer: tune saves in place or whole, moves by rename, copies that
// get their name only when complete, and reads that never wait for a FIFO.
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "FileLayer.h"
#include "script_run.h"
#include "tuneaccess.h"
#include "tunebuilder.h"

using namespace zarntest;

namespace
{
std::string asText(const std::vector<ubyte>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The load address in the header: a save moves it in front of the data.
TuneImage tuneWithHeaderLoadAddress(size_t dataBytes, const std::string& name = "Test Tune")
{
    TuneImage tune;
    tune.name = name;
    tune.data.assign(dataBytes, 0x60);
    return tune;
}

struct stat statusOf(const std::string& path)
{
    struct stat info = {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

std::vector<std::string> namesIn(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* listing = opendir(dir.c_str()))
    {
        while (const dirent* entry = readdir(listing))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        closedir(listing);
    }
    return names;
}
// A folder on another file system than the collection's (/dev/shm),
// removed with the object; its path is empty when there is none.
class OtherFileSystemDir
{
 public:
    explicit OtherFileSystemDir(const std::string& collectionRoot)
        : path("/dev/shm/zarn-filelayer-" + std::to_string(getpid()))
    {
        if (mkdir(path.c_str(), 0755) != 0)
            path.clear();
        else if (statusOf(path).st_dev == statusOf(collectionRoot).st_dev)
            remove();
    }
    ~OtherFileSystemDir() { remove(); }
    OtherFileSystemDir(const OtherFileSystemDir&) = delete;
    OtherFileSystemDir& operator=(const OtherFileSystemDir&) = delete;
    const std::string& get() const { return path; }

 private:
    void remove()
    {
        if (!path.empty() && std::system(("rm -rf '" + path + "'").c_str()) == 0)
            path.clear();
    }

    std::string path;
};
}  // namespace

using FileLayerRun = ScriptRun;

// One file with one link and an unchanged length gets its header written in
// place; a hard-linked tune (a backup copy elsewhere must not change with
// it) and a tune whose length changes are replaced whole, keeping the mode.
TEST_F(FileLayerRun, SavesInPlaceOnlyASingleLinkedFileOfTheSameLength)
{
    c.file("MUSICIANS/A/InPlace.sid", asText(tuneInSavedLayout(3000).bytes()));
    c.file("MUSICIANS/A/Linked.sid", asText(tuneInSavedLayout(3000).bytes()));
    c.file("MUSICIANS/A/Whole.sid", asText(tuneWithHeaderLoadAddress(3000).bytes()));
    ASSERT_EQ(link(c.abs("MUSICIANS/A/Linked.sid").c_str(), c.outside("backup.sid").c_str()), 0);
    chmodOrFail("MUSICIANS/A/Whole.sid", 0640);
    const ino_t inPlace = statusOf(c.abs("MUSICIANS/A/InPlace.sid")).st_ino;
    const ino_t linked = statusOf(c.abs("MUSICIANS/A/Linked.sid")).st_ino;
    const ino_t whole = statusOf(c.abs("MUSICIANS/A/Whole.sid")).st_ino;
    run("TITLE\n"
        "MUSICIANS/A/InPlace.sid\n"
        "New\n"
        "MUSICIANS/A/Linked.sid\n"
        "New\n"
        "MUSICIANS/A/Whole.sid\n"
        "New\n");
    expected["MUSICIANS/A/InPlace.sid"] = asText(tuneInSavedLayout(3000, "New").bytes());
    expected["MUSICIANS/A/Linked.sid"] = asText(tuneInSavedLayout(3000, "New").bytes());
    expected["MUSICIANS/A/Whole.sid"] = asText(tuneInSavedLayout(3000, "New").bytes());
    expectSuccess();
    EXPECT_EQ(statusOf(c.abs("MUSICIANS/A/InPlace.sid")).st_ino, inPlace);
    EXPECT_NE(statusOf(c.abs("MUSICIANS/A/Linked.sid")).st_ino, linked);
    EXPECT_EQ(asText(readFileBytes(c.outside("backup.sid"))), asText(tuneInSavedLayout(3000).bytes()));
    EXPECT_NE(statusOf(c.abs("MUSICIANS/A/Whole.sid")).st_ino, whole);
    EXPECT_EQ(statusOf(c.abs("MUSICIANS/A/Whole.sid")).st_mode & 07777, 0640u);
}

// Whether a save may happen is whether the user may open the tune for
// writing, whichever way it is then written.
TEST_F(FileLayerRun, SaveNeedsATuneTheUserMayOpenForWriting)
{
    SKIP_UNLESS_ROOT();
    c.file("MUSICIANS/W/Theirs.sid", asText(tuneInSavedLayout(100).bytes()));
    c.file("MUSICIANS/W/TheirsWhole.sid", asText(tuneWithHeaderLoadAddress(100).bytes()));
    chmodOrFail("MUSICIANS/W/Theirs.sid", 0644);
    chmodOrFail("MUSICIANS/W/TheirsWhole.sid", 0644);
    openForNobody({"MUSICIANS/W"});
    run("AUTHOR\n"
        "MUSICIANS/W/Theirs.sid\n"
        "Someone Else\n"
        "MUSICIANS/W/TheirsWhole.sid\n"
        "Someone Else\n",
        NOBODY_ID);
    expectErrors(2,
                 "Line 2, AUTHOR: Could not save sidtune file.\n"
                 "    ../MUSICIANS/W/Theirs.sid\n"
                 "Line 4, AUTHOR: Could not save sidtune file.\n"
                 "    ../MUSICIANS/W/TheirsWhole.sid\n");
    EXPECT_EQ(statusOf(c.abs("MUSICIANS/W/TheirsWhole.sid")).st_uid, 0u);
}

// On one file system a move is a rename: the file keeps its inode, mode
// and times, for file sources, directory entries and REPLACE alike.
TEST_F(FileLayerRun, MovesKeepTheFileItsModeAndTimes)
{
    c.file("update/New.sid", "new").file("update/Tunes/a.sid", "a");
    c.file("update/Repl.sid", "replacement").file("MUSICIANS/A/Repl.sid", "old");
    const struct utimbuf longAgo = {1000000000, 1000000000};
    std::vector<std::pair<std::string, ino_t>> inodes;
    for (const std::string file : {"update/New.sid", "update/Tunes/a.sid", "update/Repl.sid"})
    {
        chmodOrFail(file, 0600);
        ASSERT_EQ(utime(c.abs(file).c_str(), &longAgo), 0);
        inodes.emplace_back(file, statusOf(c.abs(file)).st_ino);
    }
    run("MOVE\n"
        "update/New.sid\n"
        "MUSICIANS/A/\n"
        "update/Tunes\n"
        "MUSICIANS/A/\n"
        "REPLACE\n"
        "update/Repl.sid\n"
        "MUSICIANS/A/\n");
    moved("update/New.sid", "MUSICIANS/A/New.sid");
    moved("update/Tunes/a.sid", "MUSICIANS/A/a.sid");
    removed("MUSICIANS/A/Repl.sid");
    moved("update/Repl.sid", "MUSICIANS/A/Repl.sid");
    expectSuccess();
    const std::string movedTo[] = {"MUSICIANS/A/New.sid", "MUSICIANS/A/a.sid", "MUSICIANS/A/Repl.sid"};
    for (size_t i = 0; i < inodes.size(); ++i)
    {
        const struct stat info = statusOf(c.abs(movedTo[i]));
        EXPECT_EQ(info.st_ino, inodes[i].second) << inodes[i].first;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << movedTo[i];
        EXPECT_EQ(info.st_mtime, longAgo.modtime) << movedTo[i];
    }
}

// Sources on another file system are copied into a new file that gets its
// name when complete; the source goes afterwards.
TEST_F(FileLayerRun, MovesFromAnotherFileSystemCopy)
{
    const OtherFileSystemDir far(c.root());
    if (far.get().empty())
        GTEST_SKIP() << "no /dev/shm apart from the collection's file system";
    const std::string& shm = far.get();
    ASSERT_EQ(symlink(shm.c_str(), c.abs("update/Far").c_str()), 0);
    c.file("update/Far/a.sid", patternedBytes(40000)).file("update/Far/b.sid", "b");
    c.file("update/Far/c.sid", "c").dir("MUSICIANS/A");
    run("MOVE\n"
        "update/Far/a.sid\n"
        "MUSICIANS/A/\n"
        "REPLACE\n"
        "update/Far\n"
        "MUSICIANS/B/\n");
    // The tree shows the link to the other file system as an empty entry.
    expected["MUSICIANS/A/a.sid"] = patternedBytes(40000);
    addedDir("MUSICIANS/B");
    expected["MUSICIANS/B/b.sid"] = "b";
    expected["MUSICIANS/B/c.sid"] = "c";
    expectSuccess();
    EXPECT_TRUE(namesIn(shm).empty());
    EXPECT_EQ(statusOf(c.abs("MUSICIANS/A/a.sid")).st_mode & 07777, 0644u);  // 0664 less umask 022
}

// A tune on another file system than the run journal's folder is rewritten
// whole through a temporary name beside it.
TEST_F(FileLayerRun, AWholeSaveOnAnotherFileSystemThanTheJournal)
{
    const OtherFileSystemDir far(c.root());
    if (far.get().empty())
        GTEST_SKIP() << "no /dev/shm apart from the collection's file system";
    const std::string& shm = far.get();
    ASSERT_EQ(symlink(shm.c_str(), c.abs("MUSICIANS/Far").c_str()), 0);
    const std::vector<ubyte> old = tuneWithHeaderLoadAddress(3000).bytes();
    writeFileBytes(shm + "/Whole.sid", old);
    run("TITLE\n"
        "MUSICIANS/Far/Whole.sid\n"
        "New\n");
    expectSuccess();
    EXPECT_EQ(readFileBytes(shm + "/Whole.sid"), tuneInSavedLayout(3000, "New").bytes());
    EXPECT_EQ(namesIn(shm), std::vector<std::string>{"Whole.sid"});

    // The link leads out of the collection, where an undo never reaches: the
    // tune is left as the run left it, and named.
    RunOptions undo;
    undo.arguments = {"--undo", "--yes"};
    const std::vector<ubyte> saved = readFileBytes(shm + "/Whole.sid");
    const RunResult undone = c.run("", undo);
    EXPECT_EQ(undone.status, 255) << undone.err;
    EXPECT_NE(undone.err.find("Left as found, reached through a link that leads out of the collection: "
                              "``../MUSICIANS/Far/Whole.sid''\n"),
              std::string::npos)
        << undone.err;
    EXPECT_EQ(readFileBytes(shm + "/Whole.sid"), saved);
    EXPECT_NE(saved, old);
    EXPECT_EQ(namesIn(shm), std::vector<std::string>{"Whole.sid"});
}

namespace
{
// Opens each FIFO for writing, again and again, once a run has taken longer
// than any run should: a reader blocked in opening one goes on, and the
// test sees that the run was held up.
class FifoWatchdog
{
 public:
    explicit FifoWatchdog(std::vector<std::string> fifos)
        : fifos(std::move(fifos)), worker([this] { watch(); })
    {
    }
    ~FifoWatchdog()
    {
        done = true;
        worker.join();
    }
    bool fired() const { return hasFired; }

 private:
    void watch()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        while (!done)
        {
            hasFired = true;
            for (const std::string& fifo : fifos)
            {
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::vector<std::string> fifos;
    std::atomic<bool> done{false};
    std::atomic<bool> hasFired{false};
    std::thread worker;
};
}  // namespace

// A FIFO or a device in place of a tune or a file to move is refused with
// the message of a file that cannot be opened; the run goes on at once.
// (The tree holds FIFOs, so the run is checked by its log and files.)
TEST(FileLayerStart, SpecialFilesNeverHoldTheRunUp)
{
    Collection c;
    c.standard("5.0", 46);
    c.dir("MUSICIANS/A").dir("update/Tunes").file("update/Tunes/a.sid", "a");
    std::vector<std::string> fifos;
    for (const std::string fifo : {"MUSICIANS/A/Fifo.sid", "update/Fifo.sid", "update/Tunes/f.sid"})
    {
        ASSERT_EQ(mkfifo(c.abs(fifo).c_str(), 0666), 0);
        fifos.push_back(c.abs(fifo));
    }
    ASSERT_EQ(symlink("/dev/null", c.abs("MUSICIANS/A/Null.sid").c_str()), 0);
    c.script(47,
             "TITLE\n"
             "MUSICIANS/A/Fifo.sid\n"
             "Never\n"
             "MUSICIANS/A/Null.sid\n"
             "Never\n"
             "MOVE\n"
             "update/Fifo.sid\n"
             "MUSICIANS/A/\n"
             "update/Tunes\n"
             "MUSICIANS/A/\n");
    RunResult r;
    {
        const FifoWatchdog watchdog(fifos);
        r = c.run("y\n");
        EXPECT_FALSE(watchdog.fired()) << "the run waited for a FIFO";
    }
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(c.read("update/" + errorLogName(47)),
              "Line 2, TITLE: Could not load sidtune file.\n"
              "    ../MUSICIANS/A/Fifo.sid\n"
              "Line 2, TITLE: Could not save sidtune file.\n"
              "    ../MUSICIANS/A/Fifo.sid\n"
              "Line 4, TITLE: Could not load sidtune file.\n"
              "    ../MUSICIANS/A/Null.sid\n"
              "Line 4, TITLE: Could not save sidtune file.\n"
              "    ../MUSICIANS/A/Null.sid\n"
              "Line 7, MOVE: Could not open source file.\n"
              "    ../update/Fifo.sid\n"
              "Line 9, MOVE: Could not open source file.\n"
              "    ../update/Tunes/f.sid\n");
    EXPECT_EQ(c.read("MUSICIANS/A/a.sid"), "a");
    EXPECT_FALSE(c.exists("update/Tunes/a.sid"));
    for (const std::string& fifo : fifos)
        EXPECT_TRUE(S_ISFIFO(statusOf(fifo).st_mode)) << fifo;
}

// The script and the tune list as FIFOs: read as files that cannot be
// opened (an empty script stops the run; no release is found).
TEST(FileLayerStart, FifoScriptAndTuneListNeverHoldTheRunUp)
{
    Collection c;
    c.standard("", 46);
    ASSERT_EQ(mkfifo(c.abs("DOCUMENTS/zr_sids.txt").c_str(), 0666), 0);
    ASSERT_EQ(mkfifo(c.abs("update/" + scriptName(47)).c_str(), 0666), 0);
    RunResult r;
    {
        const FifoWatchdog watchdog({c.abs("DOCUMENTS/zr_sids.txt"), c.abs("update/" + scriptName(47))});
        r = c.run("y\n");
        EXPECT_FALSE(watchdog.fired()) << "the run waited for a FIFO";
    }
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "ZARN update script file ``../update/" + scriptName(47) + "'' is empty.\n");
}

namespace
{
const ZARNVER RELEASE = 39;

// A tune object that reads the header first, as the tune commands load.
class HeaderFirstTune : public sidTune
{
 public:
    explicit HeaderFirstTune(const std::string& fileName)
        : sidTune(fileName.c_str(), RELEASE, LOAD_HEADER_FIRST)
    {
    }
    using sidTune::cacheLen;
    using sidTune::fileOffset;
    using sidTune::info;
};

struct Edit
{
    const char* what;
    std::function<void(sidTune&)> apply;
};
}  // namespace

// Whatever a save needs, header-first loading gives the same file as
// loading the whole file first; only a save that rewrites the file whole
// reads more than its first bytes.
TEST(HeaderFirstLoading, SavesWhatAWholeLoadSaves)
{
    TuneImage versionOne = tuneInSavedLayout(5000);
    versionOne.version = 1;
    const struct
    {
        const char* what;
        TuneImage image;
        bool readsOnlyTheHead;
    } layouts[] = {
        {"saved layout", tuneInSavedLayout(5000), true},
        {"load address in the header", tuneWithHeaderLoadAddress(5000), false},
        {"version 1 header", versionOne, false},
        {"small file", tuneInSavedLayout(10), false},
    };
    const Edit edits[] = {
        {"title", [](sidTune& t) { const_cast<sidTuneInfo&>(t.getInfo()).infoString[0][0] = 'X'; }},
        {"load address dropped", [](sidTune& t) { t.fixLoadAddress(true, 0x1000, 0x1003); }},
    };
    for (const auto& layout : layouts)
    {
        for (const Edit& edit : edits)
        {
            TempDir dir;
            writeFileBytes(dir.file("lean.sid"), layout.image.bytes());
            writeFileBytes(dir.file("whole.sid"), layout.image.bytes());
            HeaderFirstTune lean(dir.file("lean.sid"));
            TuneAccess whole(dir.file("whole.sid"), RELEASE);
            ASSERT_TRUE(lean.getStatus()) << layout.what;
            ASSERT_TRUE(whole.getStatus()) << layout.what;
            EXPECT_EQ(lean.cacheLen < lean.info.dataFileLen, layout.readsOnlyTheHead) << layout.what;
            EXPECT_EQ(lean.info.dataFileLen, whole.info.dataFileLen) << layout.what;
            EXPECT_EQ(lean.info.fixLoad, whole.info.fixLoad) << layout.what;
            edit.apply(lean);
            edit.apply(whole);
            ASSERT_TRUE(lean.savePSIDfile(dir.file("lean.sid").c_str(), true)) << layout.what;
            ASSERT_TRUE(whole.savePSIDfile(dir.file("whole.sid").c_str(), true)) << layout.what;
            EXPECT_EQ(readFileBytes(dir.file("lean.sid")), readFileBytes(dir.file("whole.sid")))
                << layout.what << ", " << edit.what;
            // A second save starts from what the first one wrote.
            edit.apply(lean);
            edit.apply(whole);
            ASSERT_TRUE(lean.savePSIDfile(dir.file("lean.sid").c_str(), true)) << layout.what;
            ASSERT_TRUE(whole.savePSIDfile(dir.file("whole.sid").c_str(), true)) << layout.what;
            EXPECT_EQ(readFileBytes(dir.file("lean.sid")), readFileBytes(dir.file("whole.sid")))
                << layout.what << ", " << edit.what << ", saved twice";
            EXPECT_EQ(namesIn(dir.path()).size(), 2u) << layout.what << ", " << edit.what;
        }
    }
}

// A staged file that is rolled back or fails to commit leaves nothing; a
// commit never overwrites a name that is taken.
TEST(StagedFile, LeavesNothingUnlessCommitted)
{
    TempDir dir;
    {
        filelayer::StagedFile dropped;
        ASSERT_TRUE(dropped.create(dir.file("a.sid").c_str(), 0664));
        ASSERT_TRUE(dropped.write("data", 4));
    }
    EXPECT_TRUE(namesIn(dir.path()).empty());

    writeFileBytes(dir.file("taken.sid"), {1, 2, 3});
    filelayer::StagedFile late;
    ASSERT_TRUE(late.create(dir.file("taken.sid").c_str(), 0664));
    ASSERT_TRUE(late.write("data", 4));
    EXPECT_EQ(late.commitNew(dir.file("taken.sid").c_str()), filelayer::Commit::NAME_TAKEN);
    late.rollback();
    EXPECT_EQ(readFileBytes(dir.file("taken.sid")), (std::vector<ubyte>{1, 2, 3}));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"taken.sid"});

    filelayer::StagedFile replacing;
    ASSERT_TRUE(replacing.create(dir.file("taken.sid").c_str(), 0664));
    ASSERT_TRUE(replacing.write("new", 3));
    EXPECT_EQ(replacing.commitReplace(dir.file("taken.sid").c_str()), filelayer::Commit::DONE);
    EXPECT_EQ(readFileBytes(dir.file("taken.sid")), (std::vector<ubyte>{'n', 'e', 'w'}));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"taken.sid"});
}

// The tune object holds the file it loaded open; a save writes to whatever
// file the name names at that moment, and never in place into another one.
TEST(HeaderFirstLoading, ASaveWritesTheFileTheNameNamesNow)
{
    TempDir dir;
    const TuneImage loaded = tuneInSavedLayout(3000, "Loaded");
    writeFileBytes(dir.file("tune.sid"), loaded.bytes());
    HeaderFirstTune tune(dir.file("tune.sid"));
    ASSERT_TRUE(tune.getStatus());
    ASSERT_EQ(link(dir.file("tune.sid").c_str(), dir.file("kept.sid").c_str()), 0);
    writeFileBytes(dir.file("other.sid"), tuneInSavedLayout(3000, "Other").bytes());
    ASSERT_EQ(rename(dir.file("other.sid").c_str(), dir.file("tune.sid").c_str()), 0);

    tune.info.infoString[0] = const_cast<char*>("Saved");
    ASSERT_TRUE(tune.savePSIDfile(dir.file("tune.sid").c_str(), true));
    EXPECT_EQ(readFileBytes(dir.file("tune.sid")), tuneInSavedLayout(3000, "Saved").bytes());
    EXPECT_EQ(readFileBytes(dir.file("kept.sid")), loaded.bytes());
}
