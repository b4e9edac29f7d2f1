/*
 * Converts a release between its "major.minor" text and the number major * 10 + minor, and orders
 * two releases.
 */
#include "zarnver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

ZARNVER atozarnver(const char* text)
{
    int major = 0;
    unsigned minor = 0;
    if (text != nullptr)
        std::sscanf(text, "%d.%1u", &major, &minor);
    // Only one minor digit is read, so "3.12" gives 31; text without a leading number gives 0.
    return static_cast<ZARNVER>(major) * 10u + (minor % 10u);
}

void zarnvertoa(char* buffer, ZARNVER version)
{
    // The widest text ("429496729.5") is cut to the caller's 10 bytes.
    char text[24];
    std::snprintf(text, sizeof text, "%d.%1u", static_cast<int>(version / 10u), version % 10u);
    // The whole text is built first, then cut to ZARNVER_TEXT_SIZE - 1 characters and a
    // terminator.
    const size_t length = std::min(std::strlen(text), size_t(ZARNVER_TEXT_SIZE - 1));
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

int zarnvercmp(ZARNVER a, ZARNVER b)
{
    if (a < b)
        return -1;
    return a > b ? 1 : 0;
}
