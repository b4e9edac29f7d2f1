/*
 * Both converters share scanNumber, which reads the sign and digits into a 64-bit magnitude capped
 * just above 32 bits; each converter then saturates that magnitude to its own range.
 */
#include "number32.h"

#include <cctype>

namespace
{
// Sign and digits of a number as strtol and strtoul scan them.
struct ScannedNumber
{
    bool negative = false;
    std::uint64_t magnitude = 0;  // held at UINT32_MAX + 1 once beyond 32 bits
    bool overflow = false;
};

const std::uint64_t BEYOND_32_BITS = std::uint64_t(UINT32_MAX) + 1;

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // 99 is not a digit in any base up to 16, so any other character ends the scan.
    return 99;
}

ScannedNumber scanNumber(const char* text, int base)
{
    ScannedNumber number;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    if (*text == '+' || *text == '-')
        number.negative = *text++ == '-';
    if (base == 16 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && digitValue(text[2]) < 16)
        text += 2;
    for (; digitValue(*text) < base; ++text)
    {
        number.magnitude = number.magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digitValue(*text));
        if (number.magnitude > UINT32_MAX)
        {
            number.overflow = true;
            // The cap keeps the next multiply within 64 bits: the most it can reach is 2^32 times
            // 16 plus 15.
            number.magnitude = BEYOND_32_BITS;
        }
    }
    return number;
}
}  // namespace

std::int32_t toLong32(const char* text, int base)
{
    const ScannedNumber n = scanNumber(text, base);
    if (n.negative)
        return n.magnitude >= std::uint64_t(1) << 31 ? INT32_MIN : -static_cast<std::int32_t>(n.magnitude);
    return n.magnitude > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(n.magnitude);
}

std::uint32_t toULong32(const char* text, int base)
{
    const ScannedNumber n = scanNumber(text, base);
    // Overflow is tested before the sign, so "-99999999999" gives UINT32_MAX, while "-1" gives 0 -
    // 1, which is also UINT32_MAX.
    if (n.overflow)
        return UINT32_MAX;
    const std::uint32_t value = static_cast<std::uint32_t>(n.magnitude);
    return n.negative ? 0u - value : value;
}
