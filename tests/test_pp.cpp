/*
 * Tests the PowerPacker PP20 unpacker pp::unpack against stored vectors with their expected
 * output, against data packed at every efficiency by the test packer pp20pack, against inputs too
 * short to hold a header, and against damaged copies of one packed file. unpackBytes wraps each
 * call and keeps both the Result and the output buffer that unpack hands back through its
 * unique_ptr argument. One test checks that the caller's buffer is left in place until the header
 * is accepted.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pp.h"
#include "pp20pack.h"
#include "tunebuilder.h"

namespace {

// Holds each vector as name.pp with its expected output in name.out; ZARN_TESTDATA_DIR must be
// defined when this file is compiled.
const std::string PP_DIR = std::string(ZARN_TESTDATA_DIR) + "/pp20/";
// The text for a stream whose header was accepted but whose data could not be decoded.
const char CORRUPT[] = "PowerPacker: Packed data is corrupt";

// Keeps the buffer alive next to the result, so bytes() can read it after unpack returns.
struct Unpacked
{
    pp::Result result;
    std::unique_ptr<ubyte[]> output;

    // Copies result.length bytes, so it is called only after a successful unpack, when output
    // holds that many.
    std::vector<ubyte> bytes() const
    {
        return std::vector<ubyte>(output.get(), output.get() + result.length);
    }
};

Unpacked unpackBytes(const std::vector<ubyte>& packed)
{
    Unpacked unpacked;
    unpacked.result = pp::unpack(packed.data(), packed.size(), unpacked.output);
    return unpacked;
}

// name is both the file stem and the test name; unpacks and compressed are the expected Result
// flags.
struct VectorCase
{
    const char* name;
    bool unpacks;
    bool compressed;
    const char* text;
};

// Lets gtest print a case by its name instead of dumping the raw bytes of the struct.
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
    const Unpacked unpacked = unpackBytes(readFileBytes(PP_DIR + vector.name + ".pp"));
    EXPECT_EQ(unpacked.result.unpacked, vector.unpacks);
    EXPECT_EQ(unpacked.result.compressed, vector.compressed);
    EXPECT_STREQ(unpacked.result.text, vector.text);
    // The .out file is read only for vectors that unpack; the length is asserted first so bytes()
    // compares the same count.
    if (vector.unpacks) {
        std::vector<ubyte> expected = readFileBytes(PP_DIR + vector.name + ".out");
        ASSERT_EQ(unpacked.result.length, expected.size());
        EXPECT_EQ(unpacked.bytes(), expected);
    }
}

// Failures split on compressed: corrupt streams have an accepted header, so compressed is true; an
// unknown efficiency or a wrong magic leaves it false.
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

// On a rejected header the pointer must stay the same and the length stay 0.
TEST(PowerPacker, LeavesTheOutputAloneUntilTheHeaderIsAccepted)
{
    const std::vector<ubyte> plain = readFileBytes(PP_DIR + "wrong_magic.pp");
    std::unique_ptr<ubyte[]> output(new ubyte[4]);
    const ubyte* held = output.get();
    pp::Result result = pp::unpack(plain.data(), plain.size(), output);
    EXPECT_FALSE(result.unpacked);
    EXPECT_FALSE(result.compressed);
    EXPECT_EQ(result.length, 0u);
    EXPECT_EQ(output.get(), held);

    // Replaced once the header is accepted, and released (the leak checker
    // sees it); the caller owns the new buffer whatever the result.
    const std::vector<ubyte> corrupt = readFileBytes(PP_DIR + "short_stream.pp");
    // The header is accepted here, so the buffer is replaced even though decoding fails; the
    // length reported is 64 for this vector.
    result = pp::unpack(corrupt.data(), corrupt.size(), output);
    EXPECT_FALSE(result.unpacked);
    EXPECT_TRUE(result.compressed);
    EXPECT_EQ(result.length, 64u);
    EXPECT_NE(output.get(), nullptr);

    // The same unique_ptr is reused a third time, so the buffer from the failed call must be
    // released when it is replaced.
    const std::vector<ubyte> best = readFileBytes(PP_DIR + "best.pp");
    result = pp::unpack(best.data(), best.size(), output);
    EXPECT_TRUE(result.unpacked);
    EXPECT_EQ(result.length, 5300u);
}

// Tune-sized files at every efficiency, packed by the test packer: long
// literal runs and copies, offsets up to the widest width, lengths with many
// continuations.
TEST(PowerPacker, UnpacksPackedTunesAtEveryEfficiency)
{
    // Incremented for every case, so each length and efficiency gets different but repeatable
    // data.
    unsigned seed = 1;
    for (std::size_t length : {126u, 5000u, 40000u, 150000u}) {
        for (const pp20pack::Efficiency& efficiency : pp20pack::efficiencies()) {
            SCOPED_TRACE(std::string(efficiency.name) + " " + std::to_string(length));
            const std::vector<ubyte> data = pp20pack::tuneLikeData(length, seed++);
            const std::vector<ubyte> packed = pp20pack::pack(data, efficiency);
            // The packer must really compress: a 5000-byte input must pack below 4500 bytes.
            EXPECT_LT(packed.size(), data.size() * 9 / 10);

            const Unpacked unpacked = unpackBytes(packed);
            ASSERT_TRUE(unpacked.result.unpacked);
            EXPECT_EQ(unpacked.bytes(), data);
            // The expected text is built from the efficiency name, with "verygood" spelled "very
            // good".
            EXPECT_STREQ(unpacked.result.text,
                         (std::string("PowerPacker: ") +
                          (efficiency.name == std::string("verygood") ? "very good" : efficiency.name) +
                          " compression").c_str());
        }
    }
}

TEST(PowerPacker, ShortFilesAreNotPackedData)
{
    // Four bytes of magic followed by four efficiency bytes make up the shortest header; the cases
    // stop before, inside and right at its end.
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
    // Messages carry the input size, which tells the cases apart.
    for (const auto& c : cases) {
        const Unpacked unpacked = unpackBytes(c.bytes);
        EXPECT_FALSE(unpacked.result.unpacked) << c.bytes.size();
        EXPECT_EQ(unpacked.result.compressed, c.compressed) << c.bytes.size();
        EXPECT_STREQ(unpacked.result.text, c.text) << c.bytes.size();
    }
}

// Whatever a packed file holds, decoding stays inside its buffers (the
// sanitizer build checks every access) and either unpacks or fails cleanly.
void expectUnpackedOrCorrupt(const std::vector<ubyte>& bytes)
{
    // A damaged copy may still unpack; only a failure is checked, and its text must be the corrupt
    // one.
    const Unpacked unpacked = unpackBytes(bytes);
    if (!unpacked.result.unpacked) {
        EXPECT_STREQ(unpacked.result.text, CORRUPT);
    }
}

TEST(PowerPacker, DamagedFilesNeverReachOutsideTheBuffers)
{
    // Asserted non-empty so that the loops below have bytes to change.
    const std::vector<ubyte> original = readFileBytes(PP_DIR + "mediocre.pp");
    ASSERT_FALSE(original.empty());
    // Starting at 8 leaves the magic and efficiency intact, so every damaged copy gets past the
    // header and into decoding.
    for (std::size_t pos = 8; pos < original.size(); ++pos) {
        // Flips the lowest bit, the highest bit, and all bits of each byte.
        for (ubyte flip : {ubyte(0x01), ubyte(0x80), ubyte(0xFF)}) {
            std::vector<ubyte> damaged = original;
            damaged[pos] ^= flip;
            SCOPED_TRACE(pos);
            expectUnpackedOrCorrupt(damaged);
        }
    }
    // Streams shortened at their start, header and trailer kept.
    for (std::size_t cut = 1; cut + 12 <= original.size(); cut += 7) {
        // Each cut works on a fresh copy of the original.
        std::vector<ubyte> shortened = original;
        // Removes cut bytes right after the 8-byte header; the loop bound keeps at least 12 bytes,
        // header plus four more, and cut steps by 7 (1, 8, 15, ...).
        shortened.erase(shortened.begin() + 8, shortened.begin() + 8 + cut);
        SCOPED_TRACE(cut);
        expectUnpackedOrCorrupt(shortened);
    }
}

}  // namespace
