#ifndef FUZZSUPPORT_H
#define FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

// Helpers shared by the fuzz targets. Every target works below one private
// directory of the process, made on first use and removed at exit. The
// helpers of the tests (harness.h, tunebuilder.h) are there as well.

namespace zarnfuzz
{
// The process's own scratch directory (absolute, no trailing '/').
const std::string& scratchDir();

// scratchDir() + "/" + name
std::string scratchPath(const std::string& name);

// Writes the bytes to path, replacing the file; aborts when that fails, since
// a target that cannot set up its input tests nothing.
void writeFileOrDie(const std::string& path, const std::uint8_t* data, std::size_t size);

// Reports a broken invariant and aborts, so libFuzzer keeps the input.
[[noreturn]] void fail(const char* what);
}  // namespace zarnfuzz

// Aborts with the condition's text when it does not hold.
#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::zarnfuzz::fail(#condition))

#endif
