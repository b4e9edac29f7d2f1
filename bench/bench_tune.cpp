// Throughput of the PowerPacker unpacker (bytes of output per second) and
// the time to load a tune and save it again.

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "pp.h"
#include "sidtune.h"
#include "tunebuilder.h"

namespace {

const std::string PP_DIR = std::string(ZARN_TESTDATA_DIR) + "/pp20/";
// Loading checks the relocation range and saving writes the whole flags word.
const ZARNVER RELEASE = 51;

// The packed bytes are in memory: only the unpacking is timed.
void unpack(benchmark::State& state, const std::string& name)
{
    const std::vector<ubyte> packed = readFileBytes(PP_DIR + name);
    std::unique_ptr<ubyte[]> output;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const pp::Result result = pp::unpack(packed.data(), packed.size(), output);
        if (!result.unpacked) {
            state.SkipWithError(result.text);
            break;
        }
        benchmark::DoNotOptimize(output.get());
        bytes += result.length;
    }
    state.SetBytesProcessed(bytes);
}

void BM_PowerPackerFast(benchmark::State& state) { unpack(state, "fast.pp"); }
void BM_PowerPackerVeryGood(benchmark::State& state) { unpack(state, "verygood.pp"); }
void BM_PowerPackerBest(benchmark::State& state) { unpack(state, "best.pp"); }
BENCHMARK(BM_PowerPackerFast);
BENCHMARK(BM_PowerPackerVeryGood);
BENCHMARK(BM_PowerPackerBest);

void loadAndSave(benchmark::State& state, const std::string& name)
{
    const TempDir scratch;
    const std::string path = scratch.file(name);
    writeFileBytes(path, readFileBytes(PP_DIR + name));
    for (auto _ : state) {
        sidTune tune(path.c_str(), RELEASE);
        if (!tune.getStatus() || !tune.savePSIDfile(path.c_str(), true)) {
            state.SkipWithError("load or save failed");
            break;
        }
    }
}

// Load and save of a 1 KB tune, saved over itself each round; and the load
// of its packed form (unpacking included, no save).
void BM_TuneLoadAndSave(benchmark::State& state) { loadAndSave(state, "psid_tune.out"); }
void BM_PackedTuneLoadAndUnpack(benchmark::State& state)
{
    for (auto _ : state) {
        sidTune tune((PP_DIR + "psid_tune.pp").c_str(), RELEASE);
        if (!tune.getStatus()) {
            state.SkipWithError("load failed");
            break;
        }
    }
}
BENCHMARK(BM_TuneLoadAndSave)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PackedTuneLoadAndUnpack)->Unit(benchmark::kMicrosecond);

}  // namespace
