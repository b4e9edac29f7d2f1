#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pp.h"
#include "tunebuilder.h"

namespace {

const std::string PP_DIR = std::string(ZARN_TESTDATA_DIR) + "/pp20/";
const char CORRUPT[] = "PowerPacker: Packed data is corrupt";

// Owns the buffer that depp hands over.
struct DeppResult
{
    bool unpacked = false;
    ubyte* output = nullptr;
    std::streampos positionAfter = -1;
    ~DeppResult() { delete[] output; }
};

void runDepp(const std::string& path, DeppResult& result)
{
    std::ifstream source(path, std::ios::binary);
    ASSERT_TRUE(source.is_open()) << path;
    result.unpacked = depp(source, &result.output);
    result.positionAfter = source.tellg();
}

std::vector<ubyte> outputOf(const DeppResult& result)
{
    return std::vector<ubyte>(result.output, result.output + ppUncompressedLen());
}

struct VectorCase
{
    const char* name;
    bool unpacks;
    bool compressed;
    const char* text;
};

void PrintTo(const VectorCase& vector, std::ostream* os)
{
    *os << vector.name;
}

class PowerPackerVectors : public ::testing::TestWithParam<VectorCase>
{
};

TEST_P(PowerPackerVectors, GiveTheirExpectedResult)
{
    const VectorCase& vector = GetParam();
    DeppResult result;
    runDepp(PP_DIR + vector.name + ".pp", result);
    EXPECT_EQ(result.unpacked, vector.unpacks);
    EXPECT_EQ(ppIsCompressed(), vector.compressed);
    EXPECT_STREQ(ppErrorString, vector.text);
    if (vector.unpacks) {
        std::vector<ubyte> expected = readFileBytes(PP_DIR + vector.name + ".out");
        EXPECT_EQ(ppUncompressedLen(), expected.size());
        EXPECT_EQ(outputOf(result), expected);
        EXPECT_EQ(result.positionAfter, std::streampos(0));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pp20, PowerPackerVectors,
    ::testing::Values(
        VectorCase{"fast", true, true, "PowerPacker: fast compression"},
        VectorCase{"mediocre", true, true, "PowerPacker: mediocre compression"},
        VectorCase{"good", true, true, "PowerPacker: good compression"},
        VectorCase{"verygood", true, true, "PowerPacker: very good compression"},
        VectorCase{"best", true, true, "PowerPacker: best compression"},
        VectorCase{"copy_offset0_len4", true, true, "PowerPacker: best compression"},
        VectorCase{"psid_tune", true, true, "PowerPacker: best compression"},
        VectorCase{"empty_flag1", true, true, "PowerPacker: best compression"},
        VectorCase{"short_stream", false, true, CORRUPT},
        VectorCase{"empty_flag0", false, true, CORRUPT},
        VectorCase{"copy_beyond_output", false, true, CORRUPT},
        VectorCase{"skip_32", false, true, CORRUPT},
        VectorCase{"efficiency_090a0b0c", false, false,
                   "PowerPacker: Unrecognized compression method"},
        VectorCase{"wrong_magic", false, false, "Not compressed with PowerPacker (PP20)"}),
    [](const ::testing::TestParamInfo<VectorCase>& info) { return info.param.name; });

TEST(PowerPacker, ReleasesABufferAlreadyHeldAndStartsEachCallAfresh)
{
    DeppResult result;
    result.output = new ubyte[100];  // released by depp (the leak checker sees it)
    runDepp(PP_DIR + "best.pp", result);
    ASSERT_TRUE(result.unpacked);
    EXPECT_EQ(ppUncompressedLen(), 5300u);

    DeppResult second;
    runDepp(PP_DIR + "wrong_magic.pp", second);
    EXPECT_FALSE(second.unpacked);
    EXPECT_FALSE(ppIsCompressed());
    EXPECT_EQ(ppUncompressedLen(), 0u);
    EXPECT_STREQ(ppErrorString, "Not compressed with PowerPacker (PP20)");
}

TEST(PowerPacker, ShortFilesAreNotPackedData)
{
    TempDir dir;
    const struct
    {
        std::vector<ubyte> bytes;
        bool compressed;
        const char* text;
    } cases[] = {
        {{}, false, "Not compressed with PowerPacker (PP20)"},
        {{'P', 'P', '2'}, false, "Not compressed with PowerPacker (PP20)"},
        {{'P', 'P', '2', '0', 9, 9, 9}, false, "PowerPacker: Unrecognized compression method"},
        // Magic and efficiency only: the trailer overlaps them.
        {{'P', 'P', '2', '0', 9, 9, 9, 9}, true, CORRUPT},
    };
    for (const auto& c : cases) {
        writeFileBytes(dir.file("short.pp"), c.bytes);
        DeppResult result;
        runDepp(dir.file("short.pp"), result);
        EXPECT_FALSE(result.unpacked) << c.bytes.size();
        EXPECT_EQ(ppIsCompressed(), c.compressed) << c.bytes.size();
        EXPECT_STREQ(ppErrorString, c.text) << c.bytes.size();
    }
}

// Whatever a packed file holds, decoding stays inside its buffers (the
// sanitizer build checks every access) and either unpacks or fails cleanly.
void expectUnpackedOrCorrupt(const std::string& path, const std::vector<ubyte>& bytes)
{
    writeFileBytes(path, bytes);
    DeppResult result;
    runDepp(path, result);
    if (!result.unpacked) {
        EXPECT_STREQ(ppErrorString, CORRUPT);
    }
}

TEST(PowerPacker, DamagedFilesNeverReachOutsideTheBuffers)
{
    TempDir dir;
    const std::vector<ubyte> original = readFileBytes(PP_DIR + "mediocre.pp");
    ASSERT_FALSE(original.empty());
    const std::string path = dir.file("damaged.pp");
    for (std::size_t pos = 8; pos < original.size(); ++pos) {
        for (ubyte flip : {ubyte(0x01), ubyte(0x80), ubyte(0xFF)}) {
            std::vector<ubyte> damaged = original;
            damaged[pos] ^= flip;
            SCOPED_TRACE(pos);
            expectUnpackedOrCorrupt(path, damaged);
        }
    }
    // Streams shortened at their start, header and trailer kept.
    for (std::size_t cut = 1; cut + 12 <= original.size(); cut += 7) {
        std::vector<ubyte> shortened = original;
        shortened.erase(shortened.begin() + 8, shortened.begin() + 8 + cut);
        SCOPED_TRACE(cut);
        expectUnpackedOrCorrupt(path, shortened);
    }
}

}  // namespace
