/*
 * Unit tests for the header rules of a tune record, run against a TuneAccess fixture with no file
 * behind it. Each case writes fields of its info record directly and then calls one rule. The
 * rules covered are spreading an old-style speed word into the per-song speed table, the real-C64
 * and compatibility address checks, the relocation page range check, the load address shift, and
 * the typed setters that change a header. Table-driven tests set the fields from each row before
 * the call, so rows do not depend on one another. The typed-change test compares a text of the
 * changeable fields with that of a copy that had the expected edit applied, so a refused change
 * must leave each compared field as it was.
 */
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tuneaccess.h"

namespace {

// A tune object without a file whose record the cases fill in.
class HeaderRules : public ::testing::Test
{
protected:
    // Each test gets a fresh tune, and info refers to its record, so writes through info are what
    // the rules under test read.
    TuneAccess tune{nullptr, 51};
    sidTuneInfo& info = tune.info;
};

// Bit n of the speed word marks song n as CIA-timed and a clear bit marks it as VBI. With the word
// 1 and three songs, song 0 gets CIA and songs 1 and 2 get VBI.
TEST_F(HeaderRules, SpeedWordFillsTheSongTables)
{
    info.songs = 3;
    tune.songSpeed[3] = 7;
    tune.convertOldStyleSpeedToTables(1);
    EXPECT_EQ(tune.songSpeed[0], SIDTUNE_SPEED_CIA_1A);
    EXPECT_EQ(tune.songSpeed[1], SIDTUNE_SPEED_VBI);
    EXPECT_EQ(tune.songSpeed[2], SIDTUNE_SPEED_VBI);
    EXPECT_EQ(tune.songSpeed[3], 7);  // beyond the count: untouched
}

// The bits repeat every 32 songs: with only bit 7 set, songs 7 and 39 (7 + 32) are CIA-timed and
// the other 38 of the 40 are VBI.
TEST_F(HeaderRules, SongsBeyond32RepeatTheSpeedBits)
{
    info.songs = 40;
    tune.convertOldStyleSpeedToTables(1u << 7);
    for (int song = 0; song < 40; ++song) {
        bool cia = song == 7 || song == 39;
        EXPECT_EQ(tune.songSpeed[song], cia ? SIDTUNE_SPEED_CIA_1A : SIDTUNE_SPEED_VBI) << song;
    }
}

// With a song count of zero the table is not written, even when every bit of the word is set.
TEST_F(HeaderRules, NoSongsLeaveTheTablesAlone)
{
    info.songs = 0;
    tune.songSpeed[0] = 7;
    tune.convertOldStyleSpeedToTables(~0u);
    EXPECT_EQ(tune.songSpeed[0], 7);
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
    // An R64 tune may have only an init address: a nonzero load, play or speed word is refused. A
    // BASIC tune must have init 0 as well.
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
    // Init must lie inside the loaded data, from the load address to load + length - 1, and the
    // rows with load 0x9000 and 0xC000 show that init in the BASIC ROM or I/O area is refused even
    // inside the data. The load address must be at least 0x07E8. A BASIC tune needs init and play
    // 0. C64 and PSID compatibility accept addresses an R64 tune would be refused.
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
    // A start page of 0xFF means no free pages, and a count of 0 means no information; both are
    // accepted and normalised by zeroing the other field. Otherwise the range must start at page
    // 0x04 or above and end by 0xFF. Pages 0xA0 and 0xD0 are refused while 0xC0-0xCF pass. It must
    // also not cover the first or last data page, 0x10 or 0x2F here; 0x18-0x20, inside the data
    // but touching neither end page, is accepted.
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
        // A refused range is left as given; the two accepted special cases are the rows that
        // rewrite a field.
        EXPECT_EQ(info.relocStartPage, c.startAfter);
        EXPECT_EQ(info.relocPages, c.pagesAfter);
    }
}

TEST_F(HeaderRules, RelocationCheckUsesTheLastPageOfShortData)
{
    // The last data page is (load + length - 1) >> 8. Here 0x1000 + 0x100 - 1 gives page 0x10, so
    // page 0x11 is free; one byte more reaches 0x1100, and page 0x11 overlaps.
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
    // Ten data bytes start at offset 0x7C, with a load address two below init; each test starts
    // from this state.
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
    // When the call is neither forced nor marked by fixLoad, it succeeds without changing
    // anything.
    EXPECT_TRUE(tune.fixLoadAddress(false, 0x2000, 0x2003));
    EXPECT_EQ(info.loadAddr, 0x0FFE);
    EXPECT_EQ(tune.fileOffset, 0x7Cu);
    EXPECT_EQ(info.initAddr, 0x1000);
}

TEST_F(FixLoadAddress, ShiftsTheDataStartWhenSet)
{
    // The shift moves the data start two bytes on: it adds 2 to the load address (0x0FFE to
    // 0x1000) and to fileOffset (0x7C to 0x7E), and clears fixLoad.
    info.fixLoad = true;
    EXPECT_TRUE(tune.fixLoadAddress(false, 0x2000, 0x2003));
    EXPECT_FALSE(info.fixLoad);
    EXPECT_EQ(info.loadAddr, 0x1000);
    EXPECT_EQ(tune.fileOffset, 0x7Eu);
    EXPECT_EQ(info.initAddr, 0x1000);  // only a forced call sets the addresses
}

TEST_F(FixLoadAddress, ForcedShiftWrapsAndSetsTheAddresses)
{
    // The load address is 16 bits wide, so 0xFFFF + 2 wraps to 0x0001; only the forced call writes
    // the given init and play addresses.
    info.loadAddr = 0xFFFF;
    EXPECT_TRUE(tune.fixLoadAddress(true, 0x2000, 0x2003));
    EXPECT_EQ(info.loadAddr, 0x0001);
    EXPECT_EQ(info.initAddr, 0x2000);
    EXPECT_EQ(info.playAddr, 0x2003);
}

TEST_F(FixLoadAddress, RefusesWhenFewerThanTwoBytesFollow)
{
    // At least two bytes must remain after fileOffset. With one or none the call fails and leaves
    // fixLoad and the addresses as they were.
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
        // SetUp restores the fixture, undoing the shift made in the iteration where two bytes
        // remained.
        SetUp();
    }
    tune.fileOffset = info.dataFileLen + 1;  // already beyond the contents
    EXPECT_FALSE(tune.fixLoadAddress(true, 0, 0));
}

// ---- Typed changes -----------------------------------------------------------

// The fields the typed changes may touch, as one comparable text.
std::string changeableFields(const TuneAccess& tune)
{
    // Only songSpeed[0] and [1] are included, as prepare sets two songs; both are printed in hex
    // with no separator between them.
    const sidTuneInfo& i = tune.info;
    std::ostringstream out;
    out << std::hex << "init " << i.initAddr << " play " << i.playAddr << " songs " << i.songs << "/"
        << i.startSong << " clock " << int(i.clockSpeed) << " player " << i.musPlayer << " compat "
        << i.compatibility << " model " << int(i.sidModel) << " reloc " << int(i.relocStartPage) << "+"
        << int(i.relocPages) << " speed " << int(tune.songSpeed[0]) << int(tune.songSpeed[1]);
    return out.str();
}

// One row of the typed-change table: a label for the trace, the compatibility prepare starts from,
// the change, whether it must succeed, and the edit expected of the record when it does.
struct TypedChangeCase
{
    const char* what;
    int compatibility;
    std::function<bool(sidTune&)> change;
    bool accepted;
    std::function<void(sidTuneInfo&, ubyte* songSpeed)> expected;  // applied when accepted
};

// A loaded-looking PSID or RSID record: data at 0x1000-0x1FFF, init inside.
class TypedChanges : public HeaderRules
{
protected:
    // Builds a consistent record: data at 0x1000-0x1FFF with init at its start, play 0 for R64 and
    // above so the RSID rules accept it, two songs starting at song 1, and a relocation range
    // 0xC0+0x10 that checkRelocInfo accepts.
    void prepare(int compatibility)
    {
        info.compatibility = compatibility;
        info.loadAddr = 0x1000;
        info.c64dataLen = 0x1000;
        info.initAddr = 0x1000;
        info.playAddr = compatibility >= SIDTUNE_COMPATIBILITY_R64 ? 0 : 0x1003;
        info.songs = 2;
        info.startSong = 1;
        info.clockSpeed = SIDTUNE_CLOCK_PAL;
        info.musPlayer = false;
        info.sidModel = 0x05;  // 6581, a second 6581
        info.relocStartPage = 0xC0;
        info.relocPages = 0x10;
    }
};

TEST_F(TypedChanges, ApplyWhatTheRulesAllowAndOtherwiseChangeNothing)
{
    // A BASIC tune accepts a speed change while an RSID refuses one; PlaySID changes are refused
    // for both.
    const int psid = SIDTUNE_COMPATIBILITY_C64;
    const int rsid = SIDTUNE_COMPATIBILITY_R64;
    const int basic = SIDTUNE_COMPATIBILITY_BASIC;
    using Flags = sidTune::FlagChanges;
    // setSpeed(2) sets bit 1, which makes song index 1 CIA-timed. setRelocPages normalises 0xFF+5
    // to 0xFF+0 as checkRelocInfo does. setSidModel replaces the whole model byte, so the second
    // part of 0x05 goes too.
    const TypedChangeCase cases[] = {
        {"songs, unchecked", psid, [](sidTune& t) { t.setSongs(300, 0); return true; }, true,
         [](sidTuneInfo& i, ubyte*) { i.songs = 300; i.startSong = 0; }},
        {"speed", psid, [](sidTune& t) { return t.setSpeed(2); }, true,
         [](sidTuneInfo&, ubyte* speed) { speed[1] = SIDTUNE_SPEED_CIA_1A; }},
        {"speed of a BASIC RSID", basic, [](sidTune& t) { return t.setSpeed(2); }, true,
         [](sidTuneInfo&, ubyte* speed) { speed[1] = SIDTUNE_SPEED_CIA_1A; }},
        {"speed of an RSID", rsid, [](sidTune& t) { return t.setSpeed(2); }, false, nullptr},
        {"init and play", psid, [](sidTune& t) { return t.setInitPlay(0xE000, 0xD000); }, true,
         [](sidTuneInfo& i, ubyte*) { i.initAddr = 0xE000; i.playAddr = 0xD000; }},
        {"RSID init outside the data", rsid, [](sidTune& t) { return t.setInitPlay(0x2000, 0); }, false,
         nullptr},
        {"RSID play address", rsid, [](sidTune& t) { return t.setInitPlay(0x1000, 0x1003); }, false,
         nullptr},
        {"free pages", psid, [](sidTune& t) { return t.setRelocPages(0x20, 0x08); }, true,
         [](sidTuneInfo& i, ubyte*) { i.relocStartPage = 0x20; i.relocPages = 0x08; }},
        {"no free pages", psid, [](sidTune& t) { return t.setRelocPages(0xFF, 5); }, true,
         [](sidTuneInfo& i, ubyte*) { i.relocStartPage = 0xFF; i.relocPages = 0; }},
        {"free pages over the data", psid, [](sidTune& t) { return t.setRelocPages(0x10, 1); }, false,
         nullptr},
        {"player", psid, [](sidTune& t) { t.setMusPlayer(true); return true; }, true,
         [](sidTuneInfo& i, ubyte*) { i.musPlayer = true; }},
        {"PlaySID", psid, [](sidTune& t) { return t.setPlaySid(true); }, true,
         [](sidTuneInfo& i, ubyte*) { i.compatibility = SIDTUNE_COMPATIBILITY_PSID; }},
        {"PlaySID of an RSID", rsid, [](sidTune& t) { return t.setPlaySid(false); }, false, nullptr},
        {"PlaySID of a BASIC RSID", basic, [](sidTune& t) { return t.setPlaySid(false); }, false, nullptr},
        {"clock", psid, [](sidTune& t) { return t.setClock(SIDTUNE_CLOCK_ANY); }, true,
         [](sidTuneInfo& i, ubyte*) { i.clockSpeed = SIDTUNE_CLOCK_ANY; }},
        {"clock code 4", psid, [](sidTune& t) { return t.setClock(4); }, false, nullptr},
        {"SID model, second SID cleared", psid, [](sidTune& t) { return t.setSidModel(SIDTUNE_SIDMODEL_8580); },
         true, [](sidTuneInfo& i, ubyte*) { i.sidModel = SIDTUNE_SIDMODEL_8580; }},
        {"SID model code 4", psid, [](sidTune& t) { return t.setSidModel(4); }, false, nullptr},
        {"flags, only those given", psid,
         [](sidTune& t) {
             // The fields left unset in this FlagChanges value are not applied, so only the player
             // flag and clock change.
             Flags f;
             f.musPlayer = true;
             f.clock = SIDTUNE_CLOCK_NTSC;
             return t.setFlags(f);
         },
         true, [](sidTuneInfo& i, ubyte*) { i.musPlayer = true; i.clockSpeed = SIDTUNE_CLOCK_NTSC; }},
        {"flags, all four", psid,
         [](sidTune& t) { return t.setFlags(Flags{true, true, SIDTUNE_CLOCK_UNKNOWN, SIDTUNE_SIDMODEL_ANY}); },
         true,
         [](sidTuneInfo& i, ubyte*) {
             i.musPlayer = true;
             i.compatibility = SIDTUNE_COMPATIBILITY_PSID;
             i.clockSpeed = SIDTUNE_CLOCK_UNKNOWN;
             i.sidModel = SIDTUNE_SIDMODEL_ANY;
         }},
        {"flags with PlaySID on an RSID", rsid,
         [](sidTune& t) { return t.setFlags(Flags{true, false, SIDTUNE_CLOCK_NTSC, SIDTUNE_SIDMODEL_8580}); },
         false, nullptr},
        {"flags with a bad SID model", psid,
         [](sidTune& t) { return t.setFlags(Flags{true, true, SIDTUNE_CLOCK_NTSC, ubyte(9)}); }, false,
         nullptr},
        {"flags without changes on an RSID", rsid, [](sidTune& t) { return t.setFlags(Flags{}); }, true,
         [](sidTuneInfo&, ubyte*) {}},
    };
    for (const TypedChangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // convertOldStyleSpeedToTables(0) sets both songs to VBI, so the speed table starts from a
        // known state each time.
        prepare(c.compatibility);
        tune.convertOldStyleSpeedToTables(0);
        // The expected tune starts as a copy of the prepared record and speed table. A row's edit
        // is applied only when the row is accepted, so a refused change must leave every compared
        // field equal to the prepared one.
        TuneAccess expected{nullptr, 51};
        expected.info = info;
        std::copy(tune.songSpeed, tune.songSpeed + SIDTUNE_MAX_SONGS, expected.songSpeed);
        if (c.accepted)
            c.expected(expected.info, expected.songSpeed);
        // A refused change is all or nothing: the RSID row that also sets the player flag, clock
        // and model leaves all three unchanged.
        EXPECT_EQ(c.change(tune), c.accepted);
        EXPECT_EQ(changeableFields(tune), changeableFields(expected));
    }
}

TEST_F(TypedChanges, TextsReplaceTheWholeTextAndKeepAtMost80Characters)
{
    // A text longer than 80 characters is cut to 80. infoString[1] holds the author and [2] the
    // released text.
    tune.setText(HeaderText::AUTHOR, std::string(100, 'a'));
    EXPECT_EQ(std::string(info.infoString[1]), std::string(80, 'a'));
    tune.setText(HeaderText::AUTHOR, "Short");
    EXPECT_STREQ(info.infoString[1], "Short");
    EXPECT_EQ(info.infoString[0], nullptr);  // the other texts stay as they were
    // An empty text is stored as an empty string, not as a null pointer.
    tune.setText(HeaderText::RELEASED, "");
    EXPECT_STREQ(info.infoString[2], "");
}

}  // namespace
