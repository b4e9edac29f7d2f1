#ifndef PP20PACK_H
#define PP20PACK_H

// A PP20 packer for tests and benchmarks: it turns any bytes into a valid
// packed file at each of the five efficiencies, so the unpacker can be
// checked and timed on files of realistic size. Greedy matching, no claim to
// pack well; only the decoder's reading of the stream matters.

#include <cstddef>
#include <string>
#include <vector>

#include "IntegerTypes.h"

namespace pp20pack {

struct Efficiency
{
    const char* name;  // "fast", "mediocre", "good", "verygood", "best"
    ubyte widths[4];   // the four offset widths in file order
};

// The five accepted efficiencies, from fast to best.
const std::vector<Efficiency>& efficiencies();

// The complete packed file: magic, efficiency, stream, trailer.
std::vector<ubyte> pack(const std::vector<ubyte>& data, const Efficiency& efficiency);

// A PSID file of the given length (at least 126 bytes) whose C64 data has
// the make-up of a tune: player code, note and instrument tables, pattern
// data with repeats and transpositions. The same seed gives the same bytes.
std::vector<ubyte> tuneLikeData(std::size_t length, unsigned seed);

}  // namespace pp20pack

#endif
