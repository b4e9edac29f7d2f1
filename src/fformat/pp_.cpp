#include "pp.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "myendian.h"

const char* ppErrorString = "";

namespace {

const char PP_ID[] = "PP20";
const int PP_ID_LEN = 4;
const int PP_EFFICIENCY_LEN = 4;
const int PP_HEADER_LEN = PP_ID_LEN + PP_EFFICIENCY_LEN;
const int PP_TRAILER_LEN = 4;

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

// State of the last call, described by the query functions.
std::unique_ptr<ubyte[]> sourceBuf;
udword outputLen = 0;
bool isCompressed = false;
bool globalError = false;

// Text for an accepted efficiency, or null.
const char* efficiencyText(const ubyte* efficiency)
{
    udword value = readBEdword(efficiency);
    for (const EfficiencyKind& kind : efficiencies)
        if (kind.value == value)
            return kind.text;
    return nullptr;
}

// Unpacks the bit stream backwards into the output, from its end towards its
// start. The stream is read from its end towards the start of the source, a
// 32-bit big-endian word at a time; bits are taken from the low end of the
// current word. Every output write and every copy source is bounds-checked,
// so corrupt data can only end the decoding, never reach outside a buffer.
class Decoder
{
public:
    // The efficiency is the one checked when the header was read.
    Decoder(const ubyte* source, std::size_t sourceLen, const ubyte* checkedEfficiency,
            ubyte* output, udword outLen)
        : sourceStart(source),
          readPtr(source + sourceLen - PP_TRAILER_LEN),
          startPtr(output),
          endPtr(output + outLen),
          writePtr(output + outLen)
    {
        std::memcpy(efficiency, checkedEfficiency, PP_EFFICIENCY_LEN);
        skipBits = source[sourceLen - 1];
    }

    // Returns false on corrupt data.
    bool run()
    {
        if (!prime())
            return false;
        do {
            if (readBits(1) == 0)
                literalRun();
            if (!error && writePtr > startPtr)
                copy();
        } while (!error && writePtr > startPtr);
        return !error;
    }

private:
    const ubyte* sourceStart;
    const ubyte* readPtr;  // last word fetched
    ubyte* startPtr;
    ubyte* endPtr;
    ubyte* writePtr;       // next output position is the byte before it
    udword current = 0;    // unused bits of the current word, lowest bit next
    int bits = 0;          // number of bits left in current
    int skipBits;
    ubyte efficiency[PP_EFFICIENCY_LEN];
    bool error = false;

    bool prime()
    {
        if (skipBits > 31)
            return !(error = true);
        bits = 32 - skipBits;
        fetchWord();
        if (bits != 32)
            current >>= 32 - bits;
        return !error;
    }

    // Exhausting the stream leaves current as it was; the caller sees error.
    void fetchWord()
    {
        if (readPtr - sourceStart < 4) {
            error = true;
            return;
        }
        readPtr -= 4;
        current = readBEdword(readPtr);
    }

    // The first bit read becomes the most significant bit of the value.
    udword readBits(int count)
    {
        udword value = 0;
        while (count-- > 0) {
            value = (value << 1) | (current & 1);
            current >>= 1;
            if (--bits == 0) {
                fetchWord();
                bits = 32;
            }
        }
        return value;
    }

    std::size_t room() const { return static_cast<std::size_t>(writePtr - startPtr); }
    std::size_t written() const { return static_cast<std::size_t>(endPtr - writePtr); }

    void literalRun()
    {
        std::size_t count = readBits(2);
        if (count == 3) {
            udword add;
            do {
                add = readBits(2);
                count += add;
            } while (add == 3 && !error);
        }
        ++count;
        if (count > room())
            error = true;  // a literal run never overruns the output
        for (std::size_t n = error ? 0 : count; n > 0; --n)
            *--writePtr = static_cast<ubyte>(readBits(8));
    }

    void copy()
    {
        udword index = readBits(2);
        int width = efficiency[index];
        std::size_t length = index + 2;
        udword offset;
        if (index == 3) {
            if (readBits(1) == 0)
                width = 7;
            offset = readBits(width);
            udword add;
            do {
                add = readBits(3);
                length += add;
            } while (add == 7 && !error);
        } else {
            offset = readBits(width);
        }
        // The source must lie within the bytes already written.
        if (error || offset >= written() || length > room()) {
            error = true;
            return;
        }
        for (; length > 0; --length) {
            --writePtr;
            *writePtr = writePtr[offset + 1];
        }
    }
};

bool readMagicAndEfficiency(std::ifstream& source, ubyte* header)
{
    source.clear();
    source.seekg(0, std::ios::beg);
    source.read(reinterpret_cast<char*>(header), PP_ID_LEN);
    if (source.gcount() != PP_ID_LEN || std::memcmp(header, PP_ID, PP_ID_LEN) != 0) {
        ppErrorString = text_uncompressed;
        return false;
    }
    source.read(reinterpret_cast<char*>(header + PP_ID_LEN), PP_EFFICIENCY_LEN);
    if (source.gcount() != PP_EFFICIENCY_LEN || efficiencyText(header + PP_ID_LEN) == nullptr) {
        ppErrorString = text_unrecognized;
        return false;
    }
    return true;
}

// Reads the whole stream into sourceBuf; leaves the stream at its start.
bool readPackedFile(std::ifstream& source, std::size_t& length)
{
    source.clear();
    source.seekg(0, std::ios::end);
    std::streamoff end = source.tellg();
    source.seekg(0, std::ios::beg);
    if (end < PP_HEADER_LEN) {
        ppErrorString = text_packeddatacorrupt;
        return false;
    }
    length = static_cast<std::size_t>(end);
    sourceBuf.reset(new (std::nothrow) ubyte[length]);
    if (!sourceBuf) {
        ppErrorString = text_notenoughmemory;
        return false;
    }
    const std::size_t maxPiece = std::numeric_limits<std::int32_t>::max();
    std::size_t done = 0;
    while (done < length && source) {
        std::size_t piece = length - done < maxPiece ? length - done : maxPiece;
        source.read(reinterpret_cast<char*>(sourceBuf.get() + done),
                    static_cast<std::streamsize>(piece));
        done += static_cast<std::size_t>(source.gcount());
    }
    source.clear();
    source.seekg(0, std::ios::beg);
    if (done != length) {
        ppErrorString = text_packeddatacorrupt;
        return false;
    }
    return true;
}

bool failAndFree(const char* text)
{
    ppErrorString = text;
    ppFreeMem();
    return false;
}

}  // namespace

bool depp(std::ifstream& source, ubyte** destRef)
{
    globalError = false;
    isCompressed = false;
    outputLen = 0;

    ubyte header[PP_HEADER_LEN];
    if (!readMagicAndEfficiency(source, header))
        return false;
    isCompressed = true;

    std::size_t sourceLen = 0;
    if (!readPackedFile(source, sourceLen)) {
        ppFreeMem();
        return false;
    }
    const ubyte* trailer = sourceBuf.get() + sourceLen - PP_TRAILER_LEN;
    outputLen = (static_cast<udword>(trailer[0]) << 16) | (trailer[1] << 8) | trailer[2];

    delete[] *destRef;
    *destRef = new (std::nothrow) ubyte[outputLen];
    if (*destRef == nullptr)
        return failAndFree(text_notenoughmemory);

    ppErrorString = efficiencyText(header + PP_ID_LEN);
    Decoder decoder(sourceBuf.get(), sourceLen, header + PP_ID_LEN, *destRef, outputLen);
    globalError = !decoder.run();
    if (globalError)
        return failAndFree(text_packeddatacorrupt);
    ppFreeMem();
    return true;
}

bool ppIsCompressed()
{
    return isCompressed;
}

udword ppUncompressedLen()
{
    return outputLen;
}

void ppFreeMem()
{
    sourceBuf.reset();
}
