// The PowerPacker unpacker side by side with an independent decoder (Debian's
// libancient-dev), on every test vector and on packed tune-like files of 5 to
// 150 KB at each efficiency. Each iteration reads the file and unpacks it, so
// the fixed cost per file counts as it does when a tune is loaded:
//
//   core/NAME       reads the file (open, fstat, read, close), then pp::unpack
//   reference/NAME  reads the file (open, fstat, read, close), then decodes it
//
// scripts/bench-pp.sh runs this and prints the ratio per file. Before timing,
// every generated file must unpack to its data with both decoders.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ancient/ancient.hpp>
#include <benchmark/benchmark.h>

#include "pp.h"
#include "pp20pack.h"

namespace {

const std::string PP_DIR = std::string(ZARN_TESTDATA_DIR) + "/pp20/";

// The vectors of tests/data/pp20, those that unpack and those that do not.
const char* const VECTORS[] = {
    "fast", "mediocre", "good", "verygood", "best", "copy_offset0_len4", "psid_tune",
    "empty_flag1", "short_stream", "empty_flag0", "copy_beyond_output", "skip_32",
    "efficiency_090a0b0c", "wrong_magic",
};
const std::size_t GENERATED_KB[] = {5, 20, 50, 150};

// The whole file, read the plain way: open, fstat, one read, close.
bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0;
    if (ok) {
        bytes.resize(static_cast<std::size_t>(info.st_size));
        ok = ::read(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    ::close(fd);
    return ok;
}

bool referenceUnpack(const std::vector<std::uint8_t>& packed, std::vector<std::uint8_t>& output)
{
    try {
        ancient::Decompressor decompressor(packed, true, false);
        output = decompressor.decompress(false);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void benchCore(benchmark::State& state, const std::string& path)
{
    std::vector<std::uint8_t> packed;
    for (auto _ : state) {
        packed.clear();
        readWholeFile(path, packed);
        std::unique_ptr<ubyte[]> output;
        benchmark::DoNotOptimize(pp::unpack(packed.data(), packed.size(), output).unpacked);
        benchmark::DoNotOptimize(output.get());
    }
}

void benchReference(benchmark::State& state, const std::string& path)
{
    std::vector<std::uint8_t> packed;
    std::vector<std::uint8_t> output;
    for (auto _ : state) {
        packed.clear();
        readWholeFile(path, packed);
        benchmark::DoNotOptimize(referenceUnpack(packed, output));
        benchmark::DoNotOptimize(output.data());
        std::vector<std::uint8_t>().swap(output);
    }
}

void registerFile(const std::string& name, const std::string& path)
{
    benchmark::RegisterBenchmark(("core/" + name).c_str(), benchCore, path);
    benchmark::RegisterBenchmark(("reference/" + name).c_str(), benchReference, path);
}

bool writeFile(const std::string& path, const std::vector<ubyte>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Packs tune-like data at each efficiency into dir; each file must unpack
// to its data with both decoders before it is timed.
bool generateFiles(const std::string& dir, std::vector<std::string>& names)
{
    unsigned seed = 1;
    for (std::size_t kb : GENERATED_KB) {
        for (const pp20pack::Efficiency& efficiency : pp20pack::efficiencies()) {
            const std::vector<ubyte> data = pp20pack::tuneLikeData(kb * 1024, seed++);
            const std::vector<ubyte> packed = pp20pack::pack(data, efficiency);
            const std::string name = "tune" + std::to_string(kb) + "k_" + efficiency.name;
            const std::string path = dir + "/" + name + ".pp";
            std::vector<std::uint8_t> reference;
            std::vector<std::uint8_t> written;
            std::unique_ptr<ubyte[]> ours;
            names.push_back(name);  // removed at exit, checked or not
            if (!writeFile(path, packed) || !readWholeFile(path, written))
                return false;
            const pp::Result result = pp::unpack(written.data(), written.size(), ours);
            const bool oursOk = result.unpacked && result.length == data.size() &&
                                std::equal(data.begin(), data.end(), ours.get());
            if (!oursOk || !referenceUnpack(packed, reference) || reference != data) {
                std::fprintf(stderr, "%s does not round-trip\n", name.c_str());
                return false;
            }
            std::printf("%-20s %7zu bytes packed to %6zu (%.0f %%)\n", name.c_str(), data.size(),
                        packed.size(), 100.0 * packed.size() / data.size());
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    char dirTemplate[] = "/tmp/zarn_bench_pp.XXXXXX";
    if (::mkdtemp(dirTemplate) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = dirTemplate;
    std::vector<std::string> generated;
    const bool ready = generateFiles(dir, generated);
    if (ready) {
        for (const char* vector : VECTORS)
            registerFile(vector, PP_DIR + vector + ".pp");
        for (const std::string& name : generated)
            registerFile(name, dir + "/" + name + ".pp");
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    for (const std::string& name : generated)
        std::remove((dir + "/" + name + ".pp").c_str());
    ::rmdir(dir.c_str());
    return ready ? 0 : 1;
}
