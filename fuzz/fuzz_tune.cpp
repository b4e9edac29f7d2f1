// Tune loading from arbitrary file contents (packed or not), then a save of
// what loaded and a reload of the saved file, which must load and describe
// the same tune.
//
// Input: one selector byte, then the file contents. The selector picks the
// installed collection version, which changes what the reader checks and
// what the writer writes (below 3.9, from 3.9, from 5.1, or none at all).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ByteOrder.h"
#include "fuzzsupport.h"
#include "harness.h"
#include "sidtune.h"
#include "tuneaccess.h"
#include "zarnver.h"

namespace
{
const ZARNVER installedVersions[] = {0, 38, 39, 51};

const ubyte* c64Data(const TuneAccess& tune)
{
    return tune.cachePtr.get() + tune.fileOffset;
}

bool sameText(const char* a, const char* b)
{
    return std::strncmp(a != nullptr ? a : "", b != nullptr ? b : "", 32) == 0;
}

// What a reload must give back unchanged.
void checkSameTune(const TuneAccess& loaded, const TuneAccess& reloaded)
{
    const sidTuneInfo& a = loaded.getInfo();
    const sidTuneInfo& b = reloaded.getInfo();
    FUZZ_CHECK(a.loadAddr == b.loadAddr);
    FUZZ_CHECK(a.songs == b.songs);
    FUZZ_CHECK(a.startSong == b.startSong);
    FUZZ_CHECK(a.musPlayer == b.musPlayer);
    FUZZ_CHECK(a.c64dataLen == b.c64dataLen);
    FUZZ_CHECK(std::memcmp(c64Data(loaded), c64Data(reloaded), a.c64dataLen) == 0);
    for (int i = 0; i < 3; ++i)
        FUZZ_CHECK(sameText(a.infoString[i], b.infoString[i]));
}

// The saved speed word holds the per-song timing of the first 32 songs; RSID
// files keep it 0. (The tables themselves may differ after a reload: a header
// with 0 songs fills no table entry on loading, but its reload has 1 song.)
void checkSavedSpeedWord(const TuneAccess& loaded, const std::string& savedFile)
{
    FUZZ_CHECK(savedFile.size() >= 0x16);
    const ubyte* header = reinterpret_cast<const ubyte*>(savedFile.data());
    const udword speed = readBEdword(header + 0x12);
    if (std::memcmp(header, "RSID", 4) == 0)
    {
        FUZZ_CHECK(speed == 0);
        return;
    }
    for (int song = 0; song < 32; ++song)
    {
        const bool cia = song < loaded.getInfo().songs && loaded.songSpeed[song] == SIDTUNE_SPEED_CIA_1A;
        FUZZ_CHECK(((speed >> song) & 1u) == (cia ? 1u : 0u));
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const std::string inputPath = zarnfuzz::scratchPath("input.sid");
    static const std::string savedPath = zarnfuzz::scratchPath("saved.sid");

    const ZARNVER release = installedVersions[data[0] % 4];
    zarnfuzz::writeFileOrDie(inputPath, data + 1, size - 1);

    TuneAccess loaded(inputPath, release);
    if (!loaded.getStatus())
        return 0;
    FUZZ_CHECK(loaded.getInfo().songs >= 1 && loaded.getInfo().songs <= 256);
    FUZZ_CHECK(loaded.getInfo().startSong >= 1 && loaded.getInfo().startSong <= loaded.getInfo().songs);

    FUZZ_CHECK(loaded.savePSIDfile(savedPath.c_str(), true));
    checkSavedSpeedWord(loaded, zarntest::fileContents(savedPath));
    TuneAccess reloaded(savedPath, release);
    if (!reloaded.getStatus())
    {
        // Below 3.9 the writer keeps only the music-player flag, so an RSID
        // tune started from BASIC comes back as a plain RSID tune, whose
        // init address (now the load address) must lie in RAM within the
        // data. That loss is the documented format of those collections.
        FUZZ_CHECK(zarnvercmp(release, 39) < 0 &&
                   loaded.getInfo().compatibility == SIDTUNE_COMPATIBILITY_BASIC);
        return 0;
    }
    checkSameTune(loaded, reloaded);
    return 0;
}
