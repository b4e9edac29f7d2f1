// The number conversion of script values against the C library's own strtol
// and strtoul, narrowed to what they return where long has 32 bits.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "number32.h"

namespace
{
std::int32_t libraryStrtol32(const char* text, int base)
{
    const long value = std::strtol(text, nullptr, base);
    // A wider long saturates later: clamp to where a 32-bit one stops.
    if (value > INT32_MAX)
        return INT32_MAX;
    return value < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(value);
}

std::uint32_t libraryStrtoul32(const char* text, int base)
{
    if (sizeof(unsigned long) == sizeof(std::uint32_t))
        return static_cast<std::uint32_t>(std::strtoul(text, nullptr, base));
    // strtoul saturates on the magnitude of the digits, then negates a minus
    // sign. Recover the magnitude from the wide result to saturate it at 32 bits.
    errno = 0;
    const unsigned long value = std::strtoul(text, nullptr, base);
    if (errno == ERANGE)
        return UINT32_MAX;
    const bool negative = std::strtoll(text, nullptr, base) < 0;
    const unsigned long magnitude = negative ? 0ul - value : value;
    if (magnitude > UINT32_MAX)
        return UINT32_MAX;
    const std::uint32_t narrow = static_cast<std::uint32_t>(magnitude);
    return negative ? 0u - narrow : narrow;
}

struct Case
{
    const char* text;
    int base;
    std::int64_t asLong;    // expected from toLong32
    std::uint32_t asULong;  // expected from toULong32
};

const Case cases[] = {
    // Plain numbers, signs, what stops the digits.
    {"0", 10, 0, 0},
    {"12", 10, 12, 12},
    {"+12", 10, 12, 12},
    {"-12", 10, -12, 0u - 12u},
    {"12,3", 10, 12, 12},
    {"12abc", 10, 12, 12},
    {"12abc", 16, 0x12abc, 0x12abc},
    {"1F", 16, 0x1F, 0x1F},
    {"1f", 16, 0x1F, 0x1F},
    {"yes", 10, 0, 0},
    {"*", 10, 0, 0},
    {"", 10, 0, 0},
    {"", 16, 0, 0},
    {"+", 10, 0, 0},
    {"-", 16, 0, 0},
    {"+-5", 10, 0, 0},
    {"- 5", 10, 0, 0},
    {"$1000", 16, 0, 0},
    // Leading white space of every kind; trailing text.
    {"  7", 10, 7, 7},
    {"\t\n\v\f\r 7", 10, 7, 7},
    {" -7 ", 10, -7, 0u - 7u},
    {"7 8", 10, 7, 7},
    {"7\t", 16, 7, 7},
    // The hexadecimal prefix counts only where a digit follows it.
    {"0x1000", 16, 0x1000, 0x1000},
    {"0X1003", 16, 0x1003, 0x1003},
    {"-0x10", 16, -0x10, 0u - 0x10u},
    {" +0xff", 16, 0xFF, 0xFF},
    {"0x", 16, 0, 0},
    {"0xg", 16, 0, 0},
    {"0x 1", 16, 0, 0},
    {"0x0x5", 16, 0, 0},
    {"0x10", 10, 0, 0},
    {"x10", 16, 0, 0},
    // Saturation at 32 bits, also where a wider long would still hold the value.
    {"2147483647", 10, INT32_MAX, 2147483647u},
    {"2147483648", 10, INT32_MAX, 2147483648u},
    {"-2147483648", 10, INT32_MIN, 2147483648u},
    {"-2147483649", 10, INT32_MIN, 2147483647u},
    {"4294967295", 10, INT32_MAX, UINT32_MAX},
    {"4294967296", 10, INT32_MAX, UINT32_MAX},
    {"-4294967295", 10, INT32_MIN, 1},
    {"-4294967296", 10, INT32_MIN, UINT32_MAX},
    {"7FFFFFFF", 16, INT32_MAX, 0x7FFFFFFFu},
    {"80000000", 16, INT32_MAX, 0x80000000u},
    {"FFFFFFFF", 16, INT32_MAX, UINT32_MAX},
    {"100000000", 16, INT32_MAX, UINT32_MAX},
    {"-FFFFFFFF", 16, INT32_MIN, 1},
    {"0x00000000FFFFFFFF", 16, INT32_MAX, UINT32_MAX},
    {"99999999999999999999999999", 10, INT32_MAX, UINT32_MAX},
    {"-99999999999999999999999999", 10, INT32_MIN, UINT32_MAX},
    {"FFFFFFFFFFFFFFFFFFFF", 16, INT32_MAX, UINT32_MAX},
};
}  // namespace

// The expected values hold the emulation of a 32-bit long to account too.
TEST(Number32, MatchesTheLibraryWithA32BitLong)
{
    for (const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message() << '"' << k.text << "\" base " << k.base);
        EXPECT_EQ(libraryStrtol32(k.text, k.base), k.asLong);
        EXPECT_EQ(libraryStrtoul32(k.text, k.base), k.asULong);
        EXPECT_EQ(toLong32(k.text, k.base), k.asLong);
        EXPECT_EQ(toULong32(k.text, k.base), k.asULong);
    }
}
