#include <gtest/gtest.h>

#include "tuneaccess.h"

namespace {

// A tune object without a file whose record the cases fill in.
class HeaderRules : public ::testing::Test
{
protected:
    TuneAccess tune{static_cast<const char*>(nullptr)};
    sidTuneInfo& info = tune.info;
};

TEST_F(HeaderRules, SpeedWordFillsTheSongTables)
{
    info.songs = 3;
    tune.convertOldStyleSpeedToTables(1, SIDTUNE_CLOCK_NTSC);
    EXPECT_EQ(tune.songSpeed[0], SIDTUNE_SPEED_CIA_1A);
    EXPECT_EQ(tune.songSpeed[1], SIDTUNE_SPEED_VBI);
    EXPECT_EQ(tune.songSpeed[2], SIDTUNE_SPEED_VBI);
    EXPECT_EQ(tune.clockSpeed[2], SIDTUNE_CLOCK_NTSC);
    EXPECT_EQ(tune.clockSpeed[3], SIDTUNE_CLOCK_PAL);  // beyond the count: untouched
}

TEST_F(HeaderRules, SongsBeyond32RepeatTheSpeedBits)
{
    info.songs = 40;
    tune.convertOldStyleSpeedToTables(1u << 7, SIDTUNE_CLOCK_PAL);
    for (int song = 0; song < 40; ++song) {
        bool cia = song == 7 || song == 39;
        EXPECT_EQ(tune.songSpeed[song], cia ? SIDTUNE_SPEED_CIA_1A : SIDTUNE_SPEED_VBI) << song;
    }
}

TEST_F(HeaderRules, NoSongsLeaveTheTablesAlone)
{
    info.songs = 0;
    tune.songSpeed[0] = 7;
    tune.convertOldStyleSpeedToTables(~0u, SIDTUNE_CLOCK_NTSC);
    EXPECT_EQ(tune.songSpeed[0], 7);
    EXPECT_EQ(tune.clockSpeed[0], SIDTUNE_CLOCK_PAL);
}

struct RealC64Case
{
    uword load, init, play;
    udword speed;
    int compatibility;
    bool accepted;
};

TEST_F(HeaderRules, RealC64HeaderRules)
{
    const RealC64Case cases[] = {
        {0, 0x1000, 0, 0, SIDTUNE_COMPATIBILITY_R64, true},
        {0x1000, 0x1000, 0, 0, SIDTUNE_COMPATIBILITY_R64, false},
        {0, 0x1000, 0x1003, 0, SIDTUNE_COMPATIBILITY_R64, false},
        {0, 0x1000, 0, 1, SIDTUNE_COMPATIBILITY_R64, false},
        {0, 0, 0, 0, SIDTUNE_COMPATIBILITY_BASIC, true},
        {0, 0x0801, 0, 0, SIDTUNE_COMPATIBILITY_BASIC, false},
    };
    for (const RealC64Case& c : cases) {
        info.loadAddr = c.load;
        info.initAddr = c.init;
        info.playAddr = c.play;
        info.compatibility = c.compatibility;
        EXPECT_EQ(tune.checkRealC64Info(c.speed), c.accepted)
            << std::hex << c.load << " " << c.init << " " << c.play << " " << c.speed;
    }
}

struct CompatibilityCase
{
    int compatibility;
    uword load, init, play;
    bool accepted;
};

TEST_F(HeaderRules, CompatibilityAddressRules)
{
    info.c64dataLen = 0x3000;  // data at 0x1000-0x3FFF unless the load address moves
    const CompatibilityCase cases[] = {
        {SIDTUNE_COMPATIBILITY_R64, 0x1000, 0x1000, 0, true},
        {SIDTUNE_COMPATIBILITY_R64, 0x1000, 0x3FFF, 0, true},
        {SIDTUNE_COMPATIBILITY_R64, 0x1000, 0x4000, 0, false},   // one past the data
        {SIDTUNE_COMPATIBILITY_R64, 0x1000, 0x0FFF, 0, false},   // one below the load
        {SIDTUNE_COMPATIBILITY_R64, 0x1000, 0x1000, 0x1003, false},
        {SIDTUNE_COMPATIBILITY_R64, 0x9000, 0xA000, 0, false},   // BASIC ROM
        {SIDTUNE_COMPATIBILITY_R64, 0xB000, 0xC000, 0, true},    // 0xC000 is free RAM
        {SIDTUNE_COMPATIBILITY_R64, 0xC000, 0xD000, 0, false},   // I/O
        {SIDTUNE_COMPATIBILITY_R64, 0xE000, 0xE000, 0, false},   // KERNAL ROM
        {SIDTUNE_COMPATIBILITY_R64, 0x07E7, 0x1000, 0, false},
        {SIDTUNE_COMPATIBILITY_R64, 0x07E8, 0x1000, 0, true},
        {SIDTUNE_COMPATIBILITY_BASIC, 0x0801, 0, 0, true},
        {SIDTUNE_COMPATIBILITY_BASIC, 0x0801, 0x0801, 0, false},
        {SIDTUNE_COMPATIBILITY_BASIC, 0x0801, 0, 0x1000, false},
        {SIDTUNE_COMPATIBILITY_BASIC, 0x07E7, 0, 0, false},
        {SIDTUNE_COMPATIBILITY_C64, 0x0000, 0xE000, 0xD000, true},
        {SIDTUNE_COMPATIBILITY_PSID, 0x0000, 0xE000, 0xD000, true},
    };
    for (const CompatibilityCase& c : cases) {
        info.compatibility = c.compatibility;
        info.loadAddr = c.load;
        info.initAddr = c.init;
        info.playAddr = c.play;
        EXPECT_EQ(tune.checkCompatibility(), c.accepted)
            << c.compatibility << std::hex << " load " << c.load << " init " << c.init
            << " play " << c.play;
    }
}

struct RelocCase
{
    ubyte start, pages;
    bool accepted;
    ubyte startAfter, pagesAfter;
};

TEST_F(HeaderRules, RelocationRangeRules)
{
    info.loadAddr = 0x1000;
    info.c64dataLen = 8192;  // pages 0x10 to 0x2F
    const RelocCase cases[] = {
        {0xFF, 5, true, 0xFF, 0},     // no free pages
        {0x20, 0, true, 0, 0},        // no information
        {0xF0, 0x20, false, 0xF0, 0x20},  // runs past page 0xFF
        {0x03, 1, false, 0x03, 1},
        {0x04, 1, true, 0x04, 1},
        {0x9F, 2, false, 0x9F, 2},    // ends in the BASIC ROM
        {0xA0, 1, false, 0xA0, 1},
        {0xC0, 0x10, true, 0xC0, 0x10},
        {0xCF, 1, true, 0xCF, 1},
        {0xCF, 2, false, 0xCF, 2},    // ends in I/O
        {0x08, 9, false, 0x08, 9},    // covers the first load page
        {0x2F, 2, false, 0x2F, 2},    // covers the last load page
        {0x18, 9, true, 0x18, 9},     // inside the data, touching neither end page
        {0x30, 0x11, true, 0x30, 0x11},
    };
    for (const RelocCase& c : cases) {
        info.relocStartPage = c.start;
        info.relocPages = c.pages;
        EXPECT_EQ(tune.checkRelocInfo(), c.accepted) << std::hex << int(c.start) << "+"
                                                     << int(c.pages);
        EXPECT_EQ(info.relocStartPage, c.startAfter);
        EXPECT_EQ(info.relocPages, c.pagesAfter);
    }
}

TEST_F(HeaderRules, RelocationCheckUsesTheLastPageOfShortData)
{
    info.loadAddr = 0x1000;
    info.c64dataLen = 0x100;  // exactly one page: first and last page 0x10
    info.relocStartPage = 0x11;
    info.relocPages = 1;
    EXPECT_TRUE(tune.checkRelocInfo());
    info.c64dataLen = 0x101;  // reaches into page 0x11
    EXPECT_FALSE(tune.checkRelocInfo());
}

class FixLoadAddress : public HeaderRules
{
protected:
    void SetUp() override
    {
        info.loadAddr = 0x0FFE;
        info.initAddr = 0x1000;
        info.playAddr = 0x1003;
        info.dataFileLen = 0x7C + 10;
        tune.fileOffset = 0x7C;
    }
};

TEST_F(FixLoadAddress, DoesNothingUnlessWantedOrForced)
{
    EXPECT_TRUE(tune.fixLoadAddress(false, 0x2000, 0x2003));
    EXPECT_EQ(info.loadAddr, 0x0FFE);
    EXPECT_EQ(tune.fileOffset, 0x7Cu);
    EXPECT_EQ(info.initAddr, 0x1000);
}

TEST_F(FixLoadAddress, ShiftsTheDataStartWhenSet)
{
    info.fixLoad = true;
    EXPECT_TRUE(tune.fixLoadAddress(false, 0x2000, 0x2003));
    EXPECT_FALSE(info.fixLoad);
    EXPECT_EQ(info.loadAddr, 0x1000);
    EXPECT_EQ(tune.fileOffset, 0x7Eu);
    EXPECT_EQ(info.initAddr, 0x1000);  // only a forced call sets the addresses
}

TEST_F(FixLoadAddress, ForcedShiftWrapsAndSetsTheAddresses)
{
    info.loadAddr = 0xFFFF;
    EXPECT_TRUE(tune.fixLoadAddress(true, 0x2000, 0x2003));
    EXPECT_EQ(info.loadAddr, 0x0001);
    EXPECT_EQ(info.initAddr, 0x2000);
    EXPECT_EQ(info.playAddr, 0x2003);
}

TEST_F(FixLoadAddress, RefusesWhenFewerThanTwoBytesFollow)
{
    for (udword remaining : {2u, 1u, 0u}) {
        info.dataFileLen = tune.fileOffset + remaining;
        info.fixLoad = true;
        bool shifted = tune.fixLoadAddress(true, 0x2000, 0x2003);
        EXPECT_EQ(shifted, remaining == 2) << remaining;
        if (!shifted) {
            EXPECT_TRUE(info.fixLoad);
            EXPECT_EQ(info.loadAddr, 0x0FFE);
            EXPECT_EQ(info.initAddr, 0x1000);
        }
        SetUp();
    }
    tune.fileOffset = info.dataFileLen + 1;  // already beyond the contents
    EXPECT_FALSE(tune.fixLoadAddress(true, 0, 0));
}

}  // namespace
