#ifndef PP_H
#define PP_H

#include <cstddef>
#include <memory>

#include "IntegerTypes.h"

// PowerPacker (PP20) unpacker.
//
// Errors: pp::unpack gives a Result that says whether the data was packed,
// whether it unpacked, and a text for either; it keeps no state between
// calls.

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

#endif
