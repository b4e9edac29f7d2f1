#ifndef PP_H
#define PP_H

#include <fstream>

#include "mytypes.h"

// PowerPacker (PP20) unpacker. The module keeps its state between calls, so
// only one file can be unpacked at a time; the queries below describe the
// last call of depp.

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

// Releases the module's copy of the packed file (depp does so itself).
void ppFreeMem();

// Text describing the result of the last call (never null).
extern const char* ppErrorString;

#endif
