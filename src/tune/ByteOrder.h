#ifndef BYTEORDER_H
#define BYTEORDER_H

#include "IntegerTypes.h"

// Byte-order helpers for tune files. They work byte by byte, so they are
// independent of the host's byte order and need no alignment.

// Big-endian words as stored in tune and PowerPacker headers.
inline uword readBEword(const ubyte* p)
{
    return static_cast<uword>((p[0] << 8) | p[1]);
}

inline udword readBEdword(const ubyte* p)
{
    return (static_cast<udword>(p[0]) << 24) | (static_cast<udword>(p[1]) << 16) |
           (static_cast<udword>(p[2]) << 8) | p[3];
}

inline void writeBEword(ubyte* p, uword value)
{
    p[0] = static_cast<ubyte>(value >> 8);
    p[1] = static_cast<ubyte>(value);
}

inline void writeBEdword(ubyte* p, udword value)
{
    p[0] = static_cast<ubyte>(value >> 24);
    p[1] = static_cast<ubyte>(value >> 16);
    p[2] = static_cast<ubyte>(value >> 8);
    p[3] = static_cast<ubyte>(value);
}

// Little-endian words: the C64 load address in front of the program data.
inline uword readLEword(const ubyte* p)
{
    return static_cast<uword>(p[0] | (p[1] << 8));
}

inline void writeLEword(ubyte* p, uword value)
{
    p[0] = static_cast<ubyte>(value);
    p[1] = static_cast<ubyte>(value >> 8);
}

#endif
