/*
 * Tests how TuneAccess loads SID tune files. An object built without a file name stays empty, with
 * "N/A" strings and no cache. A good file loads with a copy of its bytes kept in the cache, and a
 * PowerPacker-packed file loads as its unpacked contents. A failing load leaves a status string
 * saying why, "N/A" as its format and a null cache. The other tests build images with TuneImage,
 * write them to a temporary directory and check the song count, start song and redundant load
 * address flag after loading.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tuneaccess.h"
#include "tunebuilder.h"

namespace {

// Each packed test file sits beside a matching .out file that holds its expected unpacked
// contents.
const std::string PP_DIR = std::string(ZARN_TESTDATA_DIR) + "/pp20/";
// Loading checks the relocation range from 3.9 on; these tunes have none.
const ZARNVER RELEASE = 51;

// Copies cacheLen bytes from cachePtr so the cached contents can be compared with a whole byte
// vector.
std::vector<ubyte> cacheOf(const TuneAccess& tune)
{
    return std::vector<ubyte>(tune.cachePtr.get(), tune.cachePtr.get() + tune.cacheLen);
}

TEST(TuneObject, StartsEmptyWithoutAFileName)
{
    TuneAccess tune(nullptr, RELEASE);
    EXPECT_FALSE(tune.getStatus());
    EXPECT_STREQ(tune.info.statusString, "N/A");
    EXPECT_STREQ(tune.info.formatString, "N/A");
    EXPECT_EQ(tune.info.infoString[0], nullptr);
    // Even with no file loaded, the speed table already holds VBI at index 255.
    EXPECT_EQ(tune.songSpeed[255], SIDTUNE_SPEED_VBI);
    EXPECT_EQ(tune.cachePtr, nullptr);
    EXPECT_EQ(tune.cacheLen, 0u);
}

TEST(TuneObject, LoadsAFileAndKeepsACopyOfItsContents)
{
    TempDir dir;
    TuneImage image;
    image.name = "Loaded";
    writeFileBytes(dir.file("tune.sid"), image.bytes());

    TuneAccess tune(dir.file("tune.sid"), RELEASE);
    ASSERT_TRUE(tune.getStatus()) << tune.info.statusString;
    EXPECT_STREQ(tune.info.statusString, "No errors");
    EXPECT_STREQ(tune.info.formatString, "PlaySID one-file format (PSID)");
    EXPECT_STREQ(tune.info.infoString[0], "Loaded");
    EXPECT_EQ(cacheOf(tune), image.bytes());
    EXPECT_EQ(tune.info.dataFileLen, image.bytes().size());
    EXPECT_EQ(tune.info.c64dataLen, image.data.size());
}

TEST(TuneObject, LoadsAPackedFileAsItsUnpackedContents)
{
    TuneAccess tune(PP_DIR + "psid_tune.pp", RELEASE);
    ASSERT_TRUE(tune.getStatus()) << tune.info.statusString;
    EXPECT_EQ(cacheOf(tune), readFileBytes(PP_DIR + "psid_tune.out"));
    EXPECT_EQ(tune.info.loadAddr, 0x1000);
    EXPECT_EQ(tune.info.playAddr, 0x1006);
    EXPECT_EQ(tune.info.songs, 2);
}

TEST(TuneObject, FailedLoadsReportWhy)
{
    TempDir dir;
    writeFileBytes(dir.file("empty.sid"), {});
    std::string text = "This is a text file, not a tune.\n";
    writeFileBytes(dir.file("text.sid"), std::vector<ubyte>(text.begin(), text.end()));

    // A directory and /dev/null can both be opened yet still fail to load, and their status
    // differs from that of an empty regular file.
    const struct
    {
        std::string path;
        const char* status;
    } cases[] = {
        {dir.file("missing.sid"), "ERROR: Could not open file for binary input"},
        {dir.path(), "ERROR: Could not load input file"},
        {"/dev/null", "ERROR: Could not load input file"},
        {dir.file("empty.sid"), "ERROR: File is empty"},
        {dir.file("text.sid"), "ERROR: Could not determine file format"},
        {PP_DIR + "empty_flag1.pp", "ERROR: File is empty"},
        {PP_DIR + "short_stream.pp", "PowerPacker: Packed data is corrupt"},
        {PP_DIR + "copy_beyond_output.pp", "PowerPacker: Packed data is corrupt"},
        {PP_DIR + "wrong_magic.pp", "ERROR: Could not determine file format"},
        {PP_DIR + "efficiency_090a0b0c.pp", "ERROR: Could not determine file format"},
    };
    for (const auto& c : cases) {
        TuneAccess tune(c.path, RELEASE);
        EXPECT_FALSE(tune.getStatus()) << c.path;
        EXPECT_STREQ(tune.info.statusString, c.status) << c.path;
        EXPECT_STREQ(tune.info.formatString, "N/A") << c.path;
        EXPECT_EQ(tune.cachePtr, nullptr) << c.path;
    }
}

TEST(TuneObject, SongCountAndStartSongAreBroughtIntoRange)
{
    // Each row gives the count and start song as written, then as loaded. A count of 0 becomes 1,
    // and a count above 256 is capped at 256. A start song of 0, or one past the count, falls back
    // to 1, so 300/300 loads as 256 songs starting at 1.
    const struct
    {
        uword songs, startSong, expectedSongs, expectedStart;
    } cases[] = {
        {0, 1, 1, 1}, {300, 300, 256, 1}, {5, 0, 5, 1}, {5, 6, 5, 1}, {5, 5, 5, 5},
    };
    TempDir dir;
    for (const auto& c : cases) {
        TuneImage image;
        image.songs = c.songs;
        image.startSong = c.startSong;
        // Every case overwrites the same file name and loads it afresh.
        writeFileBytes(dir.file("songs.sid"), image.bytes());
        TuneAccess tune(dir.file("songs.sid"), RELEASE);
        ASSERT_TRUE(tune.getStatus()) << c.songs;
        EXPECT_EQ(tune.info.songs, c.expectedSongs) << c.songs;
        EXPECT_EQ(tune.info.startSong, c.expectedStart) << c.songs << "/" << c.startSong;
    }
}

TEST(TuneObject, RedundantLoadAddressIsDetected)
{
    // A tune is flagged only when its data starts with the little-endian address load + 2, counted
    // after any load address already taken from the data. So 0x02 0x10 (0x1002) is flagged, while
    // 0x1000 or 0x1003 is not.
    const struct
    {
        bool loadInData;
        std::vector<ubyte> data;
        bool fixLoad;
    } cases[] = {
        {false, {0x02, 0x10, 0x60}, true},   // 0x1002 = load + 2
        {false, {0x00, 0x10, 0x60}, false},  // the load address itself
        {true, {0x02, 0x10, 0x60}, true},    // after a load address taken from the data
        {true, {0x03, 0x10, 0x60}, false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        TuneImage image;
        image.data = c.data;
        if (c.loadInData)
            image.withLoadAddressInData();
        writeFileBytes(dir.file("fix.sid"), image.bytes());
        TuneAccess tune(dir.file("fix.sid"), RELEASE);
        ASSERT_TRUE(tune.getStatus()) << tune.info.statusString;
        EXPECT_EQ(tune.info.fixLoad, c.fixLoad) << c.loadInData << " " << c.data.size();
    }
}

TEST(TuneObject, OneByteOfDataHoldsNoRedundantLoadAddress)
{
    TuneImage image;
    image.dataOffset = 0x7D;  // a padding byte, then one byte of data
    image.data = {0x02};
    TempDir dir;
    writeFileBytes(dir.file("short.sid"), image.bytes());
    TuneAccess tune(dir.file("short.sid"), RELEASE);
    ASSERT_TRUE(tune.getStatus()) << tune.info.statusString;
    EXPECT_EQ(tune.info.c64dataLen, 1u);
    // A single byte cannot hold a two-byte address, so the flag stays false even though the byte
    // matches the low byte of load + 2.
    EXPECT_FALSE(tune.info.fixLoad);
}

}  // namespace
