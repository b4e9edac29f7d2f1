/*
 * Copies C strings into nothrow new[] buffers and finds the file-name part of a slash-separated
 * path; the slashed variant only forwards.
 */
#include "fformat.h"

#include <cstring>
#include <new>

char* myStrDup(const char* source)
{
    std::size_t length = std::strlen(source) + 1;
    char* copy = new (std::nothrow) char[length];
    if (copy != nullptr)
        std::memcpy(copy, source, length);
    return copy;
}

char* fileNameWithoutPath(char* s)
{
    char* lastSlash = std::strrchr(s, '/');
    return lastSlash != nullptr ? lastSlash + 1 : s;
}

char* slashedFileNameWithoutPath(char* s)
{
    return fileNameWithoutPath(s);
}
