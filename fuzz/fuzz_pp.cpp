// The PowerPacker unpacker on arbitrary file contents.
#include <cstddef>
#include <cstdint>
#include <fstream>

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
    delete[] output;
    return 0;
}
