// The PowerPacker unpacker on arbitrary file contents: it stays within its
// buffers, its result agrees with itself, and it keeps nothing between calls.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzzsupport.h"
#include "pp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::unique_ptr<ubyte[]> output;
    const pp::Result result = pp::unpack(data, size, output);

    FUZZ_CHECK(result.text != nullptr);
    // Only data with the magic and an accepted efficiency unpacks, and only
    // such data gets an output buffer.
    if (result.unpacked)
        FUZZ_CHECK(result.compressed);
    if (!result.compressed)
        FUZZ_CHECK(output == nullptr && result.length == 0);
    if (result.unpacked)
    {
        FUZZ_CHECK(output != nullptr || result.length == 0);
        // Touch every output byte: the sanitizer checks the buffer's extent.
        unsigned sum = 0;
        for (udword i = 0; i < result.length; ++i)
            sum += output[i];
        (void)sum;
    }

    // The same bytes again, into a buffer already held, give the same result.
    std::unique_ptr<ubyte[]> again(new ubyte[1]);
    const pp::Result second = pp::unpack(data, size, again);
    FUZZ_CHECK(second.unpacked == result.unpacked && second.compressed == result.compressed);
    FUZZ_CHECK(second.length == result.length && std::strcmp(second.text, result.text) == 0);
    if (result.unpacked)
        FUZZ_CHECK(std::memcmp(again.get(), output.get(), result.length) == 0);
    return 0;
}
