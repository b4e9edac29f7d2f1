/*
 * Converts releases between "major.minor" text and major * 10 + minor, and defines the global
 * found release, which starts at 0, "no version".
 */
#include "zarnver.h"

#include <cstdio>

ZARNVER ZARNversion_found = 0;

ZARNVER atozarnver(const char* text)
{
    int major = 0;
    unsigned minor = 0;
    if (text != nullptr)
        std::sscanf(text, "%d.%1u", &major, &minor);
    return static_cast<ZARNVER>(major) * 10u + (minor % 10u);
}

void zarnvertoa(char* buffer, ZARNVER version)
{
    // snprintf cuts the text to fit ZARNVER_TEXT_SIZE bytes, terminator included.
    std::snprintf(buffer, ZARNVER_TEXT_SIZE, "%d.%1u",
                  static_cast<int>(version / 10u), version % 10u);
}

int zarnvercmp(ZARNVER a, ZARNVER b)
{
    if (a < b)
        return -1;
    return a > b ? 1 : 0;
}
