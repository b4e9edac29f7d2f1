/*
 * Implements the fixture's chmod check, which fails the test and names the path, and the patterned
 * test contents.
 */
#include "script_run.h"

#include <sys/stat.h>

namespace zarntest
{
void ScriptRun::chmodOrFail(const std::string& rel, unsigned mode)
{
    ASSERT_EQ(chmod(c.abs(rel).c_str(), mode), 0) << rel;
}

std::string patternedBytes(size_t size)
{
    std::string bytes(size, '\0');
    // Each byte mixes offset and 251-byte block number: offset 251 gives (1757 + 1) % 256 = 222.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return bytes;
}
}  // namespace zarntest
