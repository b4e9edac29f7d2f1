#ifndef INTEGERTYPES_H
#define INTEGERTYPES_H

#include <cstdint>

// Integer names used throughout the tune model.
typedef std::uint8_t ubyte;
typedef std::uint16_t uword;
typedef std::uint32_t udword;
typedef std::int8_t sbyte;
typedef std::int16_t sword;
typedef std::int32_t sdword;

#endif
