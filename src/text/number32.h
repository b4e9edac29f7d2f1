#ifndef NUMBER32_H
#define NUMBER32_H

#include <cstdint>

// The numbers of script values, converted as strtol and strtoul convert them
// where long has 32 bits, whatever its width on this machine: leading white
// space, one sign, a "0x" or "0X" prefix in base 16 when a digit follows it,
// digits up to the first character that is not one, 0 without digits, and
// saturation at the 32-bit range.
std::int32_t toLong32(const char* text, int base);
// A minus sign negates in unsigned arithmetic, as strtoul does.
std::uint32_t toULong32(const char* text, int base);

#endif
