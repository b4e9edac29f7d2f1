// The PowerPacker unpacker on arbitrary file contents: through depp on a
// file, and through the core on the same bytes in memory, which must agree.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>

#include "fuzzsupport.h"
#include "pp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string inputPath = zarnfuzz::scratchPath("input.pp");
    zarnfuzz::writeFileOrDie(inputPath, data, size);

    std::ifstream source(inputPath, std::ios::in | std::ios::binary);
    FUZZ_CHECK(source.is_open());
    ubyte* output = nullptr;
    const bool unpacked = depp(source, &output);

    FUZZ_CHECK(ppErrorString != nullptr);
    if (unpacked)
    {
        FUZZ_CHECK(ppIsCompressed());
        FUZZ_CHECK(output != nullptr);
        // Touch every output byte: the sanitizer checks the buffer's extent.
        unsigned sum = 0;
        for (udword i = 0; i < ppUncompressedLen(); ++i)
            sum += output[i];
        (void)sum;
        // The stream was read completely and handed back at its start.
        FUZZ_CHECK(source.good() && source.tellg() == std::streampos(0));
    }
    if (!ppIsCompressed())
        FUZZ_CHECK(!unpacked);

    const bool compressed = ppIsCompressed();
    const udword length = ppUncompressedLen();
    const char* text = ppErrorString;
    std::unique_ptr<ubyte[]> fromMemory;
    FUZZ_CHECK(ppUnpack(data, size, fromMemory) == unpacked);
    FUZZ_CHECK(ppIsCompressed() == compressed && ppUncompressedLen() == length);
    FUZZ_CHECK(std::strcmp(ppErrorString, text) == 0);
    FUZZ_CHECK(ppIsPackedData(data, size) == compressed);
    if (unpacked)
        FUZZ_CHECK(std::memcmp(fromMemory.get(), output, length) == 0);
    delete[] output;
    return 0;
}
