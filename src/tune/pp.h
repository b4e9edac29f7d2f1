#ifndef PP_H
#define PP_H

#include <cstddef>
#include <fstream>
#include <memory>

#include "mytypes.h"

// PowerPacker (PP20) unpacker.
//
// Errors: pp::unpack gives a Result that says whether the data was packed,
// whether it unpacked, and a text for either; it keeps no state between
// calls. The older calls below it (ppUnpack, depp and the queries) report
// the last call's Result through module state, for callers that ask after
// the call.
//
// The unpacker works on bytes in memory; depp reads a file for it. A loader
// that reads files itself can look at the first PP_HEADER_LEN bytes with
// ppIsPackedData and read the rest only for packed data.

// Magic "PP20" and the four efficiency bytes.
const std::size_t PP_HEADER_LEN = 8;

// True when data begins with the magic and an accepted efficiency. Looks at
// the first PP_HEADER_LEN bytes only (fewer are never packed data) and
// changes no state.
bool ppIsPackedData(const ubyte* data, std::size_t length);

namespace pp
{
// What one unpacking gave.
struct Result
{
    bool unpacked = false;
    // The PP20 magic and an accepted efficiency were found: a failure after
    // that point is corrupt or unloadable packed data.
    bool compressed = false;
    udword length = 0;      // unpacked length taken from the trailer
    const char* text = "";  // describes the result (never null)
};

// Unpacks the packed file held in packed (the whole file, header and trailer
// included). Once the header has been accepted, output is released and
// replaced by a buffer of exactly the unpacked length (new[]), whatever the
// result; before that it is left alone. packed is only read.
Result unpack(const ubyte* packed, std::size_t packedLen, std::unique_ptr<ubyte[]>& output);
}  // namespace pp

// Unpacks the packed file held in packed (the whole file, header and trailer
// included). Result, queries and texts are those depp gives for a file of
// these bytes. Once the header has been accepted, output is released and
// replaced by a buffer of exactly the unpacked length (new[]), whatever the
// result; before that it is left alone. packed is only read.
bool ppUnpack(const ubyte* packed, std::size_t packedLen, std::unique_ptr<ubyte[]>& output);

// Unpacks the whole stream when it holds PP20 data with a known efficiency.
// The output buffer is allocated with new[] at exactly the unpacked length
// and its address is stored through destRef; a buffer already stored there is
// released with delete[] first. From then on the caller owns the buffer,
// whatever the result, and releases it once with delete[]. The stream stays
// open; it is positioned at its start whenever the whole file was read.
bool depp(std::ifstream& source, ubyte** destRef);

// True when the last call found the PP20 magic and an accepted efficiency;
// a failure after that point is corrupt or unloadable packed data.
bool ppIsCompressed();

// Unpacked length taken from the trailer by the last call.
udword ppUncompressedLen();

// Text describing the result of the last call (never null).
extern const char* ppErrorString;

#endif
