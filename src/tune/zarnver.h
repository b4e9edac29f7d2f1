#ifndef ZARNVER_H
#define ZARNVER_H

#include <cstdint>

// A collection release as major * 10 + minor (3.9 is 39); 0 means "no version".
typedef std::uint32_t ZARNVER;

// Parses "%d.%1u"; anything unreadable gives 0.
ZARNVER atozarnver(const char* text);
// Writes "major.minor" into buffer, which must hold at least 10 bytes for
// versions whose major part has up to seven digits; longer texts are cut.
void zarnvertoa(char* buffer, ZARNVER version);
// -1, 0 or 1 as a is below, equal to or above b.
int zarnvercmp(ZARNVER a, ZARNVER b);

// Size of the buffer that zarnvertoa fills.
const int ZARNVER_TEXT_SIZE = 10;

#endif
