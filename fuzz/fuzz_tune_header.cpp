// The path the tool really takes with a tune: a header-first load (only the
// head is read when the file has the save's layout), a change from the
// command table, and a save into the same file, in place where it can be.
//
// Input: one selector byte (installed collection version in bits 0-1, the
// command in the rest), 4 value rows of ROW_BYTES bytes each, then the file
// contents. Checked: the header-first load describes the tune as a whole-file
// load of the same bytes does; a refused change or save leaves the file as
// it was; a saved file loads again with the C64 data it had.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Script.h"
#include "fuzzsupport.h"
#include "harness.h"
#include "mysidtune.h"
#include "tuneaccess.h"

namespace
{
const ZARNVER installedVersions[] = {0, 38, 39, 51};
const std::size_t ROW_BYTES = 16;
const std::size_t PREFIX = 1 + SID_INFO_ROWS * ROW_BYTES;

// The tune commands of the command table, in mode order.
const Command* tuneCommand(unsigned pick)
{
    const Command* found[NO_MODE];
    unsigned count = 0;
    for (const Command& command : commands)
        if (command.kind == TUNE_COMMAND)
            found[count++] = &command;
    return found[pick % count];
}

void readRows(const std::uint8_t* data, SidInfoRows sidInfo)
{
    std::memset(sidInfo, 0, SID_INFO_ROWS * SID_INFO_ROW_SIZE);
    for (int row = 0; row < SID_INFO_ROWS; ++row)
        std::memcpy(sidInfo[row], data + row * ROW_BYTES, ROW_BYTES);
}

// A header-first load describes the tune as a whole-file load does.
void checkSameDescription(const mySidTune& headerFirst, const TuneAccess& whole)
{
    FUZZ_CHECK(headerFirst.getStatus() == whole.getStatus());
    if (!whole.getStatus())
        return;
    const sidTuneInfo& a = headerFirst.getInfo();
    const sidTuneInfo& b = whole.getInfo();
    FUZZ_CHECK(a.loadAddr == b.loadAddr && a.initAddr == b.initAddr && a.playAddr == b.playAddr);
    FUZZ_CHECK(a.songs == b.songs && a.startSong == b.startSong);
    FUZZ_CHECK(a.dataFileLen == b.dataFileLen && a.c64dataLen == b.c64dataLen);
    FUZZ_CHECK(a.compatibility == b.compatibility && a.version == b.version);
    for (int i = 0; i < 3; ++i)
        FUZZ_CHECK(std::strncmp(a.infoString[i], b.infoString[i], 32) == 0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < PREFIX)
        return 0;
    static const std::string tunePath = zarnfuzz::scratchPath("tune.sid");

    const ZARNVER release = installedVersions[data[0] & 3];
    const Command* command = tuneCommand(data[0] >> 2);
    SidInfoRows sidInfo;
    readRows(data + 1, sidInfo);
    const std::string contents(reinterpret_cast<const char*>(data + PREFIX), size - PREFIX);
    zarnfuzz::writeFileOrDie(tunePath, data + PREFIX, size - PREFIX);

    const TuneAccess whole(tunePath, release);
    bool saved = false;
    {
        mySidTune tune(tunePath.c_str(), release);
        checkSameDescription(tune, whole);
        saved = tune.writeToSidTune(sidInfo, command->mode) && tune.savePSIDfile(tunePath.c_str(), true);
        if (saved)
            FUZZ_CHECK(whole.getStatus());
    }
    const std::string after = zarntest::fileContents(tunePath);
    if (!saved)
    {
        FUZZ_CHECK(after == contents);
        return 0;
    }
    const TuneAccess reloaded(tunePath, release);
    if (!reloaded.getStatus())
    {
        // FIXLOAD moves the load address, which the reader may then refuse
        // (an RSID tune's must lie above BASIC's area). And as with the
        // whole-file save: below 3.9 an RSID tune started from BASIC loses
        // that flag, and its init address may then be refused.
        FUZZ_CHECK(command->mode == FIXLOAD ||
                   (zarnvercmp(release, 39) < 0 &&
                    whole.getInfo().compatibility == SIDTUNE_COMPATIBILITY_BASIC));
        return 0;
    }
    // FIXLOAD drops the two bytes at the start of the data.
    const udword dropped = command->mode == FIXLOAD ? 2 : 0;
    FUZZ_CHECK(reloaded.getInfo().c64dataLen == whole.getInfo().c64dataLen - dropped);
    FUZZ_CHECK(std::memcmp(reloaded.cachePtr.get() + reloaded.fileOffset,
                           whole.cachePtr.get() + whole.fileOffset + dropped,
                           reloaded.getInfo().c64dataLen) == 0);
    return 0;
}
