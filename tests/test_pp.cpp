#include <algorithm>
#include <cstring>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pp.h"
#include "pp20pack.h"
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

// The core on the file's bytes in memory gives what depp gives for the file.
TEST_P(PowerPackerVectors, GiveTheSameResultFromMemory)
{
    const VectorCase& vector = GetParam();
    const std::vector<ubyte> packed = readFileBytes(PP_DIR + vector.name + ".pp");
    EXPECT_EQ(ppIsPackedData(packed.data(), packed.size()), vector.compressed);
    std::unique_ptr<ubyte[]> output;
    EXPECT_EQ(ppUnpack(packed.data(), packed.size(), output), vector.unpacks);
    EXPECT_EQ(ppIsCompressed(), vector.compressed);
    EXPECT_STREQ(ppErrorString, vector.text);
    if (vector.unpacks) {
        std::vector<ubyte> expected = readFileBytes(PP_DIR + vector.name + ".out");
        ASSERT_EQ(ppUncompressedLen(), expected.size());
        EXPECT_EQ(std::vector<ubyte>(output.get(), output.get() + expected.size()), expected);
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

TEST(PowerPacker, LeavesTheOutputAloneUntilTheHeaderIsAccepted)
{
    const std::vector<ubyte> plain = readFileBytes(PP_DIR + "wrong_magic.pp");
    std::unique_ptr<ubyte[]> output(new ubyte[4]);
    const ubyte* held = output.get();
    EXPECT_FALSE(ppUnpack(plain.data(), plain.size(), output));
    EXPECT_EQ(output.get(), held);

    const std::vector<ubyte> corrupt = readFileBytes(PP_DIR + "short_stream.pp");
    EXPECT_FALSE(ppUnpack(corrupt.data(), corrupt.size(), output));
    EXPECT_TRUE(ppIsCompressed());
    EXPECT_EQ(ppUncompressedLen(), 64u);
    EXPECT_NE(output.get(), nullptr);  // replaced: the caller owns the new buffer
}

// Tune-sized files at every efficiency, packed by the test packer: long
// literal runs and copies, offsets up to the widest width, lengths with many
// continuations, through both entry points.
TEST(PowerPacker, UnpacksPackedTunesAtEveryEfficiency)
{
    TempDir dir;
    unsigned seed = 1;
    for (std::size_t length : {126u, 5000u, 40000u, 150000u}) {
        for (const pp20pack::Efficiency& efficiency : pp20pack::efficiencies()) {
            SCOPED_TRACE(std::string(efficiency.name) + " " + std::to_string(length));
            const std::vector<ubyte> data = pp20pack::tuneLikeData(length, seed++);
            const std::vector<ubyte> packed = pp20pack::pack(data, efficiency);
            EXPECT_LT(packed.size(), data.size() * 9 / 10);

            std::unique_ptr<ubyte[]> output;
            ASSERT_TRUE(ppUnpack(packed.data(), packed.size(), output));
            ASSERT_EQ(ppUncompressedLen(), data.size());
            EXPECT_TRUE(std::equal(data.begin(), data.end(), output.get()));
            EXPECT_STREQ(ppErrorString, (std::string("PowerPacker: ") +
                                         (efficiency.name == std::string("verygood") ? "very good"
                                                                                    : efficiency.name) +
                                         " compression").c_str());

            writeFileBytes(dir.file("tune.pp"), packed);
            DeppResult result;
            runDepp(dir.file("tune.pp"), result);
            ASSERT_TRUE(result.unpacked);
            EXPECT_EQ(outputOf(result), data);
            EXPECT_EQ(result.positionAfter, std::streampos(0));
        }
    }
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
