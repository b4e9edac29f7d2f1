/*
 * Builds path texts in a fixed 2048-byte buffer and splits paths into their components.
 * PathSplitter copies the path and turns each '/' or '\' into a terminator, so every component
 * becomes a terminated string inside one buffer. getFile points into that buffer at splitOffset,
 * and firstFile, nextFile and lastFile move that offset.
 */
#include "PathCreator.h"

#include <cstring>

namespace
{
const int PATH_CAPACITY = 2048;
}

PathCreator::PathCreator()
    : maxPathLen(PATH_CAPACITY), path(new char[PATH_CAPACITY])
{
    path[0] = '\0';
}

PathCreator::PathCreator(const char* text) : PathCreator()
{
    if (text != nullptr)
        append(text);
}

bool PathCreator::append(const char* text)
{
    const size_t used = std::strlen(path.get());
    const size_t added = std::strlen(text);
    // The terminator needs a byte too: with 2000 characters held, 47 more make 2047 and fit, but
    // 48 make 2048 and are refused.
    if (used + added >= static_cast<size_t>(maxPathLen))
        return false;
    std::memcpy(path.get() + used, text, added + 1);
    return true;
}

PathSplitter::PathSplitter(const char* inPath)
    : maxPathLen(PATH_CAPACITY), splitPath{std::unique_ptr<char[]>(new char[PATH_CAPACITY]), 0},
      splitOffset(0), lastSplitOffset(0)
{
    splitPath.ptr[0] = '\0';
    const size_t inLen = inPath != nullptr ? std::strlen(inPath) : 0;
    if (inLen == 0 || inLen >= static_cast<size_t>(maxPathLen))
        return;

    const int len = static_cast<int>(inLen);
    int componentStart = 0;
    for (int i = 0; i < len; ++i)
    {
        if (isSeparator(inPath[i]))
        {
            splitPath.ptr[i] = '\0';
            // Only a non-empty component counts as the last one: for "a//b/" the runs of
            // separators are skipped and lastSplitOffset ends at 3, the "b".
            if (i > componentStart)
                lastSplitOffset = componentStart;
            componentStart = i + 1;
        }
        else
            splitPath.ptr[i] = inPath[i];
    }
    if (componentStart < len)
        lastSplitOffset = componentStart;
    splitPath.ptr[len] = '\0';
    splitPath.len = len;
    firstFile();
}

void PathSplitter::skipSeparators()
{
    while (splitOffset < splitPath.len && splitPath.ptr[splitOffset] == '\0')
        ++splitOffset;
}

void PathSplitter::firstFile()
{
    splitOffset = 0;
    skipSeparators();
}

bool PathSplitter::nextFile()
{
    if (splitPath.ptr[splitOffset] == '\0')
        return false;
    while (splitOffset < splitPath.len && splitPath.ptr[splitOffset] != '\0')
        ++splitOffset;
    skipSeparators();
    return splitOffset < splitPath.len;
}
