#include "pp.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "ByteOrder.h"

namespace {

using pp::Result;

const char PP_ID[] = "PP20";
const std::size_t PP_ID_LEN = 4;
// Magic and the four efficiency bytes.
const std::size_t PP_HEADER_LEN = 8;
const std::size_t PP_TRAILER_LEN = 4;
const int MAX_SKIP_BITS = 31;

const char text_packeddatacorrupt[] = "PowerPacker: Packed data is corrupt";
const char text_unrecognized[] = "PowerPacker: Unrecognized compression method";
const char text_uncompressed[] = "Not compressed with PowerPacker (PP20)";
const char text_notenoughmemory[] = "Not enough free memory";
const char text_fast[] = "PowerPacker: fast compression";
const char text_mediocre[] = "PowerPacker: mediocre compression";
const char text_good[] = "PowerPacker: good compression";
const char text_verygood[] = "PowerPacker: very good compression";
const char text_best[] = "PowerPacker: best compression";

struct EfficiencyKind
{
    udword value;
    const char* text;
};

const EfficiencyKind efficiencies[] = {
    {0x09090909, text_fast},     {0x090A0A0A, text_mediocre}, {0x090A0B0B, text_good},
    {0x090A0C0C, text_verygood}, {0x090A0C0D, text_best},
};

// Text for the efficiency bytes at efficiency, or null when not accepted.
const char* efficiencyText(const ubyte* efficiency)
{
    udword value = readBEdword(efficiency);
    for (const EfficiencyKind& kind : efficiencies)
        if (kind.value == value)
            return kind.text;
    return nullptr;
}

// Checks magic and efficiency; on refusal leaves the text of the reason.
bool checkHeader(const ubyte* data, std::size_t length, Result& result)
{
    if (length < PP_ID_LEN || std::memcmp(data, PP_ID, PP_ID_LEN) != 0) {
        result.text = text_uncompressed;
        return false;
    }
    if (length < PP_HEADER_LEN || efficiencyText(data + PP_ID_LEN) == nullptr) {
        result.text = text_unrecognized;
        return false;
    }
    return true;
}

udword reverseBits(udword x)
{
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
    return (x >> 16) | (x << 16);
}

// The packed stream: 32-bit big-endian words read from the trailer towards
// the start of the file, the bits of each word from its lowest bit up; a
// value of k bits has its first bit as its most significant one. Each word
// is bit-reversed as it is fetched, so the stream order becomes the order
// from the top of a 64-bit accumulator and k bits are one shift. Once the
// words run out, zero bits follow; remaining() then turns negative.
class BitReader
{
public:
    BitReader(const ubyte* start, const ubyte* trailer, int skipBits)
        : streamStart(start), readPtr(trailer)
    {
        fetch();
        accumulator <<= skipBits;
        available -= skipBits;
    }

    // count is 1 to 13.
    udword read(int count)
    {
        if (available < count)
            fetch();
        udword value = static_cast<udword>(accumulator >> (64 - count));
        accumulator <<= count;
        available -= count;
        return value;
    }

    // Bits of the stream not read yet. The stream counts as exhausted as soon
    // as its last bit has been read, even when no further bit is needed.
    std::ptrdiff_t remaining() const
    {
        return available - zeroBits + 32 * ((readPtr - streamStart) / 4);
    }
    bool exhausted() const { return zeroBits != 0 && available <= zeroBits; }

private:
    const ubyte* streamStart;
    const ubyte* readPtr;  // last word fetched
    std::uint64_t accumulator = 0;
    int available = 0;     // bits in the accumulator, from its top
    int zeroBits = 0;      // zero bits appended after the stream ran out

    void fetch()
    {
        udword word = 0;
        if (readPtr - streamStart >= 4) {
            readPtr -= 4;
            word = reverseBits(readBEdword(readPtr));
        } else {
            zeroBits += 32;
        }
        accumulator |= static_cast<std::uint64_t>(word) << (32 - available);
        available += 32;
    }
};

// Fills the output from its end towards its start. Every write and every
// copy source is checked against the output, so corrupt data ends the
// decoding and never reaches outside a buffer.
class Decoder
{
public:
    Decoder(BitReader& input, const ubyte* efficiency, ubyte* output, udword length)
        : in(input), widths(efficiency), startPtr(output), endPtr(output + length),
          writePtr(output + length)
    {
    }

    // False on corrupt data. The first step runs even for an empty output.
    bool run()
    {
        do {
            if (in.read(1) == 0 && !literalRun())
                return false;
            if (writePtr != startPtr && !copy())
                return false;
        } while (writePtr != startPtr && !in.exhausted());
        return in.remaining() > 0;
    }

private:
    BitReader& in;
    const ubyte* widths;
    ubyte* startPtr;
    ubyte* endPtr;
    ubyte* writePtr;  // the next byte written is the one before it

    std::size_t room() const { return static_cast<std::size_t>(writePtr - startPtr); }
    std::size_t written() const { return static_cast<std::size_t>(endPtr - writePtr); }

    // A length continued in pieces of bits bits while a piece is all ones.
    std::size_t continuation(std::size_t length, int bits)
    {
        const udword allOnes = (1u << bits) - 1;
        udword add;
        do {
            add = in.read(bits);
            length += add;
        } while (add == allOnes);
        return length;
    }

    bool literalRun()
    {
        std::size_t count = in.read(2);
        if (count == 3)
            count = continuation(count, 2);
        ++count;
        if (count > room())
            return false;
        for (ubyte* stop = writePtr - count; writePtr != stop;)
            *--writePtr = static_cast<ubyte>(in.read(8));
        return true;
    }

    bool copy()
    {
        const udword index = in.read(2);
        int width = widths[index];
        std::size_t length = index + 2;
        udword offset;
        if (index == 3) {
            if (in.read(1) == 0)
                width = 7;
            offset = in.read(width);
            length = continuation(length, 3);
        } else {
            offset = in.read(width);
        }
        // The source must lie within the bytes already written.
        if (offset >= written() || length > room())
            return false;
        ubyte* target = writePtr - length;
        if (offset + 1 >= length) {
            std::memcpy(target, target + offset + 1, length);
        } else {
            // Overlapping: each byte repeats one written just before it.
            for (ubyte* p = writePtr; p != target;) {
                --p;
                *p = p[offset + 1];
            }
        }
        writePtr = target;
        return true;
    }
};

Result failed(Result result, const char* text)
{
    result.unpacked = false;
    result.text = text;
    return result;
}

// Everything after the header check: trailer, output, decoding.
Result unpackChecked(const ubyte* packed, std::size_t packedLen, std::unique_ptr<ubyte[]>& output)
{
    Result result;
    result.compressed = true;
    if (packedLen < PP_HEADER_LEN)
        return failed(result, text_packeddatacorrupt);
    const ubyte* trailer = packed + packedLen - PP_TRAILER_LEN;
    result.length = (static_cast<udword>(trailer[0]) << 16) | (trailer[1] << 8) | trailer[2];

    output.reset();
    output.reset(new (std::nothrow) ubyte[result.length]);
    if (!output)
        return failed(result, text_notenoughmemory);

    const ubyte* efficiency = packed + PP_ID_LEN;
    const int skipBits = trailer[3];
    if (skipBits > MAX_SKIP_BITS)
        return failed(result, text_packeddatacorrupt);
    BitReader input(packed, trailer, skipBits);
    if (!Decoder(input, efficiency, output.get(), result.length).run())
        return failed(result, text_packeddatacorrupt);
    result.unpacked = true;
    result.text = efficiencyText(efficiency);
    return result;
}

}  // namespace

Result pp::unpack(const ubyte* packed, std::size_t packedLen, std::unique_ptr<ubyte[]>& output)
{
    Result result;
    if (!checkHeader(packed, packedLen, result))
        return result;
    return unpackChecked(packed, packedLen, output);
}
