/*
 * Tests the PSID and RSID reader and writer of TuneAccess: flag decoding, refused files, the
 * smallest accepted file, the relocation check that depends on the release, round trips through
 * savePSIDfile, and how saving treats existing files, permissions, links and write failures.
 * TuneImage from tunebuilder.h builds file bytes from header fields and parses saved files back.
 * The PsidFile fixture writes images into a TempDir and loads them with the release in its release
 * field, which a test may change before calling load. The save tests inspect modes, directory
 * entries and links with POSIX calls, and one forks a child under a file-size limit.
 */
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tuneaccess.h"
#include "tunebuilder.h"

namespace {

// Releases the tests compare with >= VERSION_3_9; only their order matters here.
const ZARNVER BEFORE_3_9 = 38;
const ZARNVER VERSION_3_9 = 39;
const ZARNVER VERSION_5_1 = 51;

// An RSID tune as a real C64 runs it: load address in the data, no play
// routine, no speed word.
TuneImage rsidImage(uword version)
{
    TuneImage image;
    image.magic = "RSID";
    image.version = version;
    image.load = 0x0801;
    image.init = 0x0803;
    image.play = 0;
    // The header's load field must end up zero for RSID: the refusal case that sets load back to
    // 0x0801 is rejected as invalid.
    image.withLoadAddressInData();
    return image;
}

class PsidFile : public ::testing::Test
{
protected:
    // Each test gets its own directory, so file names such as tune.sid can be reused freely.
    TempDir dir;
    // The installed release the tunes are loaded with.
    ZARNVER release = VERSION_3_9;

    // Writing under the same name replaces the earlier file; the tune is constructed with the
    // release in effect at the call.
    std::unique_ptr<TuneAccess> load(const TuneImage& image, const char* name = "tune.sid")
    {
        writeFileBytes(dir.file(name), image.bytes());
        return std::make_unique<TuneAccess>(dir.file(name), release);
    }

    // Runs the reader alone, so that its own format text stays visible.
    bool read(const std::vector<ubyte>& bytes, const char** formatText, TuneAccess& tune)
    {
        // The same length is passed for both size arguments, as for a file read whole.
        const udword length = static_cast<udword>(bytes.size());
        // Calls the format reader directly on a TuneAccess built without a file, bypassing the
        // loading path.
        bool accepted = tune.PSID_fileSupport(bytes.data(), length, length);
        *formatText = tune.info.formatString;
        return accepted;
    }

    // Saves with true as the second argument, which lets the save replace an existing file, as the
    // refusal test with false shows.
    TuneImage saveAndParse(TuneAccess& tune, const char* name = "saved.sid")
    {
        // The status text is printed when the save fails.
        EXPECT_TRUE(tune.savePSIDfile(dir.file(name).c_str(), true)) << tune.info.statusString;
        return TuneImage::parse(readFileBytes(dir.file(name)));
    }
};

// ---- Flag decoding -------------------------------------------------------

struct FlagCase
{
    const char* label;
    TuneImage image;
    // The expected info fields after loading the image.
    bool musPlayer;
    ubyte clock;
    ubyte sidModel;
    int compatibility;
};

// A default TuneImage is a PSID tune; only the version and the flag word are set.
TuneImage psidWithFlags(uword version, uword flags)
{
    TuneImage image;
    image.version = version;
    image.flags = flags;
    return image;
}

TuneImage rsidWithFlags(uword version, uword flags)
{
    // Bit 0x0002 on an RSID tune needs init 0, so the case stays loadable.
    TuneImage image = rsidImage(version);
    image.flags = flags;
    if (flags & 0x0002)
        image.init = 0;  // started from BASIC
    return image;
}

TEST_F(PsidFile, FlagsDecodeIntoTheRecord)
{
    // Worked example: psidWithFlags(2, 0x0024) gives clock 1 from bit 0x04 and sidModel 2 from bit
    // 0x20; with bit 0x0001 the clock reads 3 whatever clock bits are set.
    const FlagCase cases[] = {
        {"none", psidWithFlags(2, 0x0000), false, 0, 0, 0},
        {"music player", psidWithFlags(2, 0x0001), true, 3, 0, 0},
        {"PAL", psidWithFlags(2, 0x0004), false, 1, 0, 0},
        {"NTSC", psidWithFlags(2, 0x0008), false, 2, 0, 0},
        {"PAL 8580", psidWithFlags(2, 0x0024), false, 1, 2, 0},
        {"player and PAL stay within the clock bits", psidWithFlags(2, 0x0005), true, 3, 0, 0},
        {"player and NTSC", psidWithFlags(2, 0x0009), true, 3, 0, 0},
        {"player and both clocks", psidWithFlags(2, 0x000D), true, 3, 0, 0},
        {"PlaySID specific", psidWithFlags(2, 0x0002), false, 0, 0, 1},
        {"second SID ignored in version 2", psidWithFlags(2, 0x00C0), false, 0, 0, 0},
        {"second SID in version 3", psidWithFlags(3, 0x00D0), false, 0, 13, 0},
        {"high byte ignored", psidWithFlags(3, 0xFF00), false, 0, 0, 0},
        {"RSID", rsidWithFlags(2, 0x0018), false, 2, 1, 2},
        {"RSID from BASIC", rsidWithFlags(3, 0x0006), false, 1, 0, 3},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.label);
        auto tune = load(c.image);
        // ASSERT skips the field checks when loading fails, since the record would not be
        // meaningful.
        ASSERT_TRUE(tune->getStatus()) << tune->info.statusString;
        EXPECT_EQ(tune->info.musPlayer, c.musPlayer);
        EXPECT_EQ(tune->info.clockSpeed, c.clock);
        EXPECT_EQ(tune->info.sidModel, c.sidModel);
        EXPECT_EQ(tune->info.compatibility, c.compatibility);
    }
}

TEST_F(PsidFile, VersionOneFilesKeepTheirFlagBytesUnread)
{
    // Flags and a relocation range are set so that reading them would show in the record.
    TuneImage image = psidWithFlags(2, 0x0035);
    image.relocStartPage = 0x50;
    image.relocPages = 2;
    std::vector<ubyte> bytes = image.bytes();
    // Byte 5 is the low byte of the big-endian version word at offset 4.
    bytes[5] = 1;  // same layout, now claiming version 1
    writeFileBytes(dir.file("v1.sid"), bytes);
    TuneAccess tune(dir.file("v1.sid"), release);
    ASSERT_TRUE(tune.getStatus()) << tune.info.statusString;
    // The record reports version 2 for this file, yet none of the flag or relocation fields are
    // taken from it.
    EXPECT_EQ(tune.info.version, 2);
    EXPECT_FALSE(tune.info.musPlayer);
    EXPECT_EQ(tune.info.clockSpeed, 0);
    EXPECT_EQ(tune.info.sidModel, 0);
    EXPECT_EQ(tune.info.relocStartPage, 0);
}

TEST_F(PsidFile, RsidSongsAreAllCiaTimedAndPlayRoutineDefaultsToLoad)
{
    TuneImage image = rsidImage(2);
    image.songs = 3;
    // Init 0 must be taken as the load address, 0x0801 here.
    image.init = 0;
    auto tune = load(image);
    ASSERT_TRUE(tune->getStatus()) << tune->info.statusString;
    EXPECT_STREQ(tune->info.formatString, "Real C64 one-file format (RSID)");
    EXPECT_EQ(tune->info.initAddr, 0x0801);  // init 0 means the load address
    // Every song is CIA-timed for RSID, whatever the speed word says.
    for (int song = 0; song < 3; ++song)
        EXPECT_EQ(tune->songSpeed[song], SIDTUNE_SPEED_CIA_1A) << song;
}

// ---- Refused files ---------------------------------------------------------

struct RefusalCase
{
    const char* label;
    std::function<void(TuneImage&)> change;
    std::size_t keepBytes;  // 0: the whole image
    // nullptr means the reader must leave no format text at all.
    const char* formatText;
};

TEST_F(PsidFile, ReaderRefusesBrokenFiles)
{
    const char* truncated = "ERROR: File is most likely truncated";
    const char* invalid = "ERROR: File contains invalid data";
    // Returns a change that replaces the image with rsidImage(version); the cases below then alter
    // one field of it.
    auto rsid = [](uword version) { return [version](TuneImage& t) { t = rsidImage(version); }; };
    // The size cases sit just below the limits: 125 bytes is one short of the smallest file, 126
    // bytes, and a load address taken from the data needs two bytes, not one.
    const RefusalCase cases[] = {
        {"shorter than 6 bytes", [](TuneImage&) {}, 5, nullptr},
        {"unknown magic", [](TuneImage& t) { t.magic = "PSIX"; }, 0, "Unsupported file format"},
        {"PSID version 4", [](TuneImage& t) { t.version = 4; }, 0, "Unsupported PSID version"},
        {"RSID version 1", [](TuneImage& t) { t = rsidImage(2); t.version = 1; }, 0,
         "Unsupported RSID version"},
        {"RSID version 4", [](TuneImage& t) { t = rsidImage(2); t.version = 4; }, 0,
         "Unsupported RSID version"},
        {"125 bytes", [](TuneImage&) {}, 125, truncated},
        {"125 bytes of version 1", [](TuneImage& t) { t.version = 1; t.dataOffset = 0x7C; },
         125, truncated},
        {"data offset beyond the contents", [](TuneImage& t) { t.dataOffset = 0x200; }, 0x150,
         truncated},
        {"one byte for a load address",
         [](TuneImage& t) { t.load = 0; t.dataOffset = 0x7D; t.data = {0x10}; }, 0, truncated},
        {"RSID with a speed word", [&](TuneImage& t) { rsid(2)(t); t.speed = 1; }, 0, invalid},
        {"RSID with a load address", [&](TuneImage& t) { rsid(2)(t); t.load = 0x0801; }, 0,
         invalid},
        {"RSID with a play address", [&](TuneImage& t) { rsid(2)(t); t.play = 0x0900; }, 0,
         invalid},
        {"RSID init outside the data", [&](TuneImage& t) { rsid(3)(t); t.init = 0x2000; }, 0,
         invalid},
        {"RSID loaded below 0x07E8",
         [](TuneImage& t) {
             // Built from a fresh image, so only the fields set here differ from the defaults.
             t = TuneImage();
             t.magic = "RSID";
             t.load = 0x07E7;
             t.init = 0x07E7;
             t.play = 0;
             t.withLoadAddressInData();
         },
         0, invalid},
        {"relocation into the data",
         [](TuneImage& t) { t.relocStartPage = 0x10; t.relocPages = 1; }, 0,
         "ERROR: File contains bad reloc data"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Each change starts from a default PSID image.
        TuneImage image;
        c.change(image);
        std::vector<ubyte> bytes = image.bytes();
        // A nonzero keepBytes cuts the bytes, e.g. to 125 for the truncated cases.
        if (c.keepBytes != 0)
            bytes.resize(c.keepBytes);
        // No file is given; this object serves only to run the reader.
        TuneAccess tune(nullptr, release);
        // Preset to a non-null text, so the nullptr check shows the reader itself stored null.
        const char* formatText = "";
        EXPECT_FALSE(read(bytes, &formatText, tune));
        if (c.formatText == nullptr) {
            EXPECT_EQ(formatText, nullptr);
        } else {
            EXPECT_STREQ(formatText, c.formatText);
        }

        // Loaded from a file, the same contents give the construction texts.
        writeFileBytes(dir.file("refused.sid"), bytes);
        // The file path reports a generic status and "N/A" instead of the reader's own texts.
        TuneAccess loaded(dir.file("refused.sid"), release);
        EXPECT_FALSE(loaded.getStatus());
        EXPECT_STREQ(loaded.info.statusString, "ERROR: Could not determine file format");
        EXPECT_STREQ(loaded.info.formatString, "N/A");
    }
}

TEST_F(PsidFile, SmallestFileIsHeaderAndLoadAddress)
{
    TuneImage image;
    image.load = 0;
    image.data = {0x00, 0x10};
    auto tune = load(image);
    ASSERT_TRUE(tune->getStatus()) << tune->info.statusString;
    // 126 bytes is the 124-byte header plus the two bytes of the load address; none is left for
    // C64 data.
    EXPECT_EQ(tune->info.dataFileLen, 126u);
    EXPECT_EQ(tune->info.c64dataLen, 0u);
    // Read little-endian from the data bytes {0x00, 0x10}, since the header's load field is 0.
    EXPECT_EQ(tune->info.loadAddr, 0x1000);
}

TEST_F(PsidFile, RelocationRangeIsCheckedFromVersion3_9Only)
{
    TuneImage image;
    image.relocStartPage = 0x10;  // the tune's own first page
    image.relocPages = 1;
    // Set before load, which passes the release to the constructor.
    release = BEFORE_3_9;
    auto tune = load(image);
    ASSERT_TRUE(tune->getStatus());
    EXPECT_EQ(tune->info.relocStartPage, 0x10);
    release = VERSION_3_9;
    EXPECT_FALSE(load(image)->getStatus());
}

// ---- Round trips -----------------------------------------------------------

// What the writer makes of a file: a version 2 or 3 header of 124 bytes with
// the load address in front of the data; below 3.9 only the music-player
// flag and no relocation range.
TuneImage expectedSave(TuneImage image, bool fullHeader)
{
    // The writer keeps the load address in front of the data, so a header load address moves
    // there.
    if (image.load != 0)
        image.withLoadAddressInData();
    // 0x7C is the 124-byte header every saved file gets.
    image.dataOffset = 0x7C;
    // Versions 0 and 1 are written as version 2 with no flags and no relocation range.
    if (image.version < 2) {
        image.version = 2;
        image.flags = 0;
        image.relocStartPage = image.relocPages = 0;
    }
    // The reserved word is cleared for version 2.
    if (image.version == 2)
        image.reserved = 0;
    if (!fullHeader) {
        // Below 3.9 only the music-player bit of the flags survives.
        image.flags &= 0x0001;
        image.relocStartPage = image.relocPages = 0;
    }
    return image;
}

struct RoundTripCase
{
    const char* label;
    TuneImage image;
};

std::vector<RoundTripCase> roundTripCases()
{
    std::vector<RoundTripCase> cases;
    // Includes version 0, which the writer must still turn into version 2.
    for (uword version : {0, 1, 2, 3}) {
        TuneImage image;
        image.version = version;
        image.songs = 3;
        image.startSong = 2;
        // One speed bit per song; with three songs bits 0 and 2 are set.
        image.speed = 0x5;
        cases.push_back({"PSID", image});
    }
    TuneImage full;
    full.version = 3;
    full.flags = 0x00F6;  // PlaySID, both clocks, every SID model bit
    full.relocStartPage = 0x40;
    full.relocPages = 0x10;
    full.reserved = 0x1234;
    // 32 characters fill each text field completely, with no room for a terminator.
    full.name = std::string(32, 'N');
    full.author = std::string(32, 'A');
    full.released = std::string(32, 'R');
    cases.push_back({"PSID version 3, full header, 32-character texts", full});

    TuneImage inData;
    inData.withLoadAddressInData();
    inData.flags = 0x0014;
    cases.push_back({"load address in the data", inData});

    TuneImage many;
    many.songs = 40;
    many.startSong = 40;
    // Bits 0 and 31 cover songs 1 and 32, the first and last the speed word can describe.
    many.speed = 0x80000001;
    cases.push_back({"40 songs", many});

    TuneImage rsid2 = rsidImage(2);
    rsid2.flags = 0x0014;
    cases.push_back({"RSID version 2", rsid2});
    TuneImage rsid3 = rsidImage(3);
    // Bit 0x0002 marks the start from BASIC, so init is 0 as the reader requires.
    rsid3.flags = 0x0026;
    rsid3.init = 0;
    cases.push_back({"RSID version 3 from BASIC", rsid3});
    return cases;
}

TEST_F(PsidFile, SavedFilesHoldTheLoadedTune)
{
    for (ZARNVER collection : {BEFORE_3_9, VERSION_3_9, VERSION_5_1}) {
        release = collection;
        // Decides which header the writer produces for this release.
        const bool fullHeader = collection >= VERSION_3_9;
        for (const RoundTripCase& c : roundTripCases()) {
            SCOPED_TRACE(std::string(c.label) + ", collection " + std::to_string(collection));
            auto tune = load(c.image);
            ASSERT_TRUE(tune->getStatus()) << tune->info.statusString;
            TuneImage saved = saveAndParse(*tune);
            TuneImage expected = expectedSave(c.image, fullHeader);
            // The bytes must match exactly, not only the fields read back below.
            EXPECT_EQ(saved.bytes(), expected.bytes());

            // Reloaded with the same release, so the loaded and reloaded records can be compared.
            auto reloaded = std::make_unique<TuneAccess>(dir.file("saved.sid"), release);
            ASSERT_TRUE(reloaded->getStatus()) << reloaded->info.statusString;
            EXPECT_EQ(reloaded->info.loadAddr, tune->info.loadAddr);
            EXPECT_EQ(reloaded->info.songs, tune->info.songs);
            EXPECT_EQ(reloaded->info.c64dataLen, tune->info.c64dataLen);
            for (int i = 0; i < 3; ++i)
                EXPECT_STREQ(reloaded->info.infoString[i], tune->info.infoString[i]);
            // Below 3.9 the writer drops most flags, so these fields are compared only with a full
            // header.
            if (fullHeader) {
                EXPECT_EQ(reloaded->info.initAddr, tune->info.initAddr);
                EXPECT_EQ(reloaded->info.clockSpeed, tune->info.clockSpeed);
                EXPECT_EQ(reloaded->info.sidModel, tune->info.sidModel);
                EXPECT_EQ(reloaded->info.compatibility, tune->info.compatibility);
            }
        }
    }
}

TEST_F(PsidFile, WriterTakesTheRecordAndTheFirst32SongSpeeds)
{
    TuneImage image;
    image.songs = 40;
    auto tune = load(image);
    ASSERT_TRUE(tune->getStatus());
    // Song index 1 sets bit 1 of the speed word, which is why 0x2 is expected.
    tune->songSpeed[1] = SIDTUNE_SPEED_CIA_1A;
    // Index 35 lies past the 32 bits of the speed word and must be dropped.
    tune->songSpeed[35] = SIDTUNE_SPEED_CIA_1A;  // beyond what the header holds
    tune->info.clockSpeed = SIDTUNE_CLOCK_PAL;
    // PAL and 8580 give flags 0x0024, the same bits the flag-decoding case reads back.
    tune->info.sidModel = SIDTUNE_SIDMODEL_8580;
    tune->setText(HeaderText::TITLE, "A title of more than thirty-two characters");
    TuneImage saved = saveAndParse(*tune);
    EXPECT_EQ(saved.speed, 0x2u);
    EXPECT_EQ(saved.flags, 0x0024);
    // Titles longer than the field are cut to its 32 characters.
    EXPECT_EQ(saved.name, "A title of more than thirty-two ");  // 32 characters
}

TEST_F(PsidFile, PackedTuneIsSavedUnpacked)
{
    const std::string pp = std::string(ZARN_TESTDATA_DIR) + "/pp20/";
    // The packed file is loaded directly; the saved copy must match the unpacked one.
    TuneAccess tune(pp + "psid_tune.pp", release);
    ASSERT_TRUE(tune.getStatus()) << tune.info.statusString;
    TuneImage saved = saveAndParse(tune);
    TuneImage unpacked = TuneImage::parse(readFileBytes(pp + "psid_tune.out"));
    EXPECT_EQ(saved.bytes(), expectedSave(unpacked, true).bytes());
}

// ---- Saving ----------------------------------------------------------------

mode_t permissionsOf(const std::string& path)
{
    struct stat info;
    // Masks to the permission and special bits; a failed stat gives mode_t(-1), which matches no
    // expected mode.
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

std::vector<std::string> filesIn(const std::string& dirPath)
{
    std::vector<std::string> names;
    // Skips every name starting with a dot, so "." and ".." are not counted.
    if (DIR* dir = opendir(dirPath.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

TEST_F(PsidFile, SaveRefusesUnloadedTunesAndExistingTargetsWithoutOverwrite)
{
    TuneAccess unloaded(dir.file("missing.sid"), release);
    // Loading failed, so the save must refuse and create nothing.
    EXPECT_FALSE(unloaded.savePSIDfile(dir.file("out.sid").c_str(), true));
    EXPECT_TRUE(filesIn(dir.path()).empty());

    auto tune = load(TuneImage());
    const std::vector<ubyte> other = {1, 2, 3};
    writeFileBytes(dir.file("other.sid"), other);
    // With false as the second argument an existing target is refused and left unchanged.
    EXPECT_FALSE(tune->savePSIDfile(dir.file("other.sid").c_str(), false));
    EXPECT_STREQ(tune->info.statusString, "ERROR: Could not create output file");
    EXPECT_EQ(readFileBytes(dir.file("other.sid")), other);

    EXPECT_TRUE(tune->savePSIDfile(dir.file("new.sid").c_str(), false));
    EXPECT_STREQ(tune->info.statusString, "No errors");
    // The missing directory makes even an allowed overwrite fail with the same text.
    EXPECT_FALSE(tune->savePSIDfile(dir.file("no/such/dir.sid").c_str(), true));
    EXPECT_STREQ(tune->info.statusString, "ERROR: Could not create output file");
    // Save failures report through statusString only; getStatus still reflects the load.
    EXPECT_TRUE(tune->getStatus());  // saving never changes the status
}

TEST_F(PsidFile, SaveKeepsPermissionsOfTheTargetAndCreatesNewFiles0664)
{
    auto tune = load(TuneImage());
    // The existing target's mode 0640 must survive the rewrite.
    chmod(dir.file("tune.sid").c_str(), 0640);
    ASSERT_TRUE(tune->savePSIDfile(dir.file("tune.sid").c_str(), true));
    EXPECT_EQ(permissionsOf(dir.file("tune.sid")), mode_t(0640));

    // 0666 masked by 0002 gives the expected 0664; the old mask is restored before any assertion
    // can return.
    mode_t oldMask = umask(0002);
    bool saved = tune->savePSIDfile(dir.file("fresh.sid").c_str(), true);
    umask(oldMask);
    ASSERT_TRUE(saved);
    EXPECT_EQ(permissionsOf(dir.file("fresh.sid")), mode_t(0664));
    // Only tune.sid and fresh.sid may be left.
    EXPECT_EQ(filesIn(dir.path()).size(), 2u);  // no temporary file left
}

TEST_F(PsidFile, SaveThroughALinkRewritesTheLinkedFileAndKeepsItsOwner)
{
    TuneImage image;
    auto tune = load(image);
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
    ASSERT_EQ(rename(dir.file("tune.sid").c_str(), dir.file("real/tune.sid").c_str()), 0);
    // A relative link, resolved from the directory that holds it.
    ASSERT_EQ(symlink("real/tune.sid", dir.file("link.sid").c_str()), 0);
    // Changing the owner needs root, so the owner check only runs as root.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(dir.file("real/tune.sid").c_str(), 65534, 65534), 0);
    }
    tune->setText(HeaderText::TITLE, "Through the link");

    ASSERT_TRUE(tune->savePSIDfile(dir.file("link.sid").c_str(), true));
    struct stat link;
    ASSERT_EQ(lstat(dir.file("link.sid").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(TuneImage::parse(readFileBytes(dir.file("real/tune.sid"))).name, "Through the link");
    // The linked file is rewritten in place, with nothing left beside it in its folder.
    EXPECT_EQ(filesIn(dir.file("real")), std::vector<std::string>{"tune.sid"});
    struct stat saved;
    ASSERT_EQ(stat(dir.file("real/tune.sid").c_str(), &saved), 0);
    if (geteuid() == 0) {
        EXPECT_EQ(saved.st_uid, uid_t(65534));
    }
}

// The save runs in a child whose file-size limit stops it part-way; the
// child reports through its exit status whether the save failed as it should.
TEST_F(PsidFile, FailedSaveLeavesTheOldFileAsItWas)
{
    TuneImage image;
    // 4000 bytes make the saved file exceed the 1024-byte limit set in the child.
    image.data.assign(4000, 0xEA);
    auto tune = load(image);
    ASSERT_TRUE(tune->getStatus());
    const std::vector<ubyte> before = readFileBytes(dir.file("tune.sid"));

    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Ignored so that an oversized write fails with an error instead of the signal ending the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        bool saved = tune->savePSIDfile(dir.file("tune.sid").c_str(), true);
        bool ioError = std::strcmp(tune->info.statusString, "ERROR: File I/O error") == 0;
        // _exit ends the child without running exit handlers or the test framework's teardown
        // inherited from the parent.
        _exit(!saved && ioError ? 0 : 1);
    }
    int childStatus = 0;
    ASSERT_EQ(waitpid(child, &childStatus, 0), child);
    ASSERT_TRUE(WIFEXITED(childStatus));
    EXPECT_EQ(WEXITSTATUS(childStatus), 0);
    // The old file must be byte for byte as before, with no partial or leftover file beside it.
    EXPECT_EQ(readFileBytes(dir.file("tune.sid")), before);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"tune.sid"});
}

}  // namespace
