/*
 * Makes one private scratch directory per process, under TMPDIR or else /tmp, on the first call to
 * scratchDir, and registers its removal at exit. Every scratch path is built inside it;
 * writeFileOrDie and fail abort the process when setup or an invariant breaks.
 */
#include "fuzzsupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "harness.h"

namespace zarnfuzz
{
namespace
{
std::string makeScratchDir()
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkdtemp rewrites the six X's in place, so the pattern must
    // be a writable buffer.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/zarn-fuzz.XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr)
        fail("cannot create the scratch directory");
    return pattern;
}

void removeScratchDir()
{
    zarntest::removeTree(scratchDir());
}
}  // namespace

const std::string& scratchDir()
{
    // Registered after the name exists, so the removal runs before the name
    // is destroyed at exit.
    static const std::string dir = makeScratchDir();
    static const bool cleanupRegistered = std::atexit(removeScratchDir) == 0;
    (void)cleanupRegistered;
    return dir;
}

std::string scratchPath(const std::string& name)
{
    return scratchDir() + "/" + name;
}

void writeFileOrDie(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    // Testing the stream after close also catches a failed open or a failed final flush.
    if (!out)
        fail("cannot write an input file");
}

void fail(const char* what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::fflush(stderr);
    std::abort();
}
}  // namespace zarnfuzz
