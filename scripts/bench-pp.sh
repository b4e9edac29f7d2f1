#!/usr/bin/env bash
# Times the PowerPacker unpacker against the independent decoder of Debian's
# libancient-dev (bench/bench_pp_reference.cpp) and prints, per file, the CPU
# time of each (user + system: on a machine shared with other work it is
# steadier than the wall time) and the speed ratio (reference time / our
# time; above 1 means ours is faster). Repetitions run interleaved at random;
# the figure per benchmark is the least of its repetitions, the one other
# work on the machine disturbed least (the median is printed beside it).
# Needs libbenchmark-dev and libancient-dev.
#
# Usage: scripts/bench-pp.sh [REPETITIONS]    (default 5)
# Environment: BUILD (build directory, default build-bench), MIN_TIME (seconds
# per repetition, default 0.2), BENCH_BIN (another build of zarn_bench_pp to
# run, e.g. to compare before and after a change).
set -euo pipefail
cd "$(dirname "$0")/.."

repetitions=${1:-5}
build=${BUILD:-build-bench}
min_time=${MIN_TIME:-0.2}

# A new build directory gets a release build without the tests; an existing
# one keeps its settings.
fresh=()
[ -f "$build/CMakeCache.txt" ] || fresh=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_BUILD_TESTS=OFF)
cmake -S . -B "$build" "${fresh[@]}" -DZARN_BUILD_BENCH=ON >/dev/null
bench_bin=${BENCH_BIN:-}
if [ -z "$bench_bin" ]; then
    ninja -C "$build" zarn_bench_pp >/dev/null 2>&1 || {
        echo "zarn_bench_pp was not built: is libancient-dev installed?" >&2
        exit 1
    }
    bench_bin=$build/bench/zarn_bench_pp
fi
json=$(mktemp /tmp/zarn_bench_pp.XXXXXX.json)
trap 'rm -f "$json"' EXIT
"$bench_bin" --benchmark_repetitions="$repetitions" \
    --benchmark_min_time="$min_time" --benchmark_enable_random_interleaving=true \
    --benchmark_out="$json" --benchmark_out_format=json >/dev/null
python3 - "$json" <<'PY'
import json, statistics, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
times = {}
for r in runs:
    if r.get("run_type") == "iteration":
        times.setdefault(r["run_name"], []).append(r["cpu_time"])
EFFICIENCIES = ["fast", "mediocre", "good", "verygood", "best"]
VECTORS = ["fast", "mediocre", "good", "verygood", "best", "copy_offset0_len4", "psid_tune",
           "empty_flag1", "short_stream", "empty_flag0", "copy_beyond_output", "skip_32",
           "efficiency_090a0b0c", "wrong_magic"]
def order(name):
    if not name.startswith("tune"):
        return (0, VECTORS.index(name) if name in VECTORS else len(VECTORS), 0)
    size, efficiency = name[4:].split("k_")
    return (1, int(size), EFFICIENCIES.index(efficiency))
names = sorted({k.split("/", 1)[1] for k in times}, key=order)
kinds = [k for k in ("core", "depp") if any(n.startswith(k + "/") for n in times)]
print("CPU time per file, least of %d repetitions; ratio = reference / ours"
      " (in brackets: the ratio of the medians)" % len(next(iter(times.values()))))
print("%-20s %12s" % ("file", "reference") +
      "".join(" %12s %6s %8s" % (k, "ratio", "(median)") for k in kinds))
worst = {}
for name in names:
    ref = times["reference/" + name]
    line = "%-20s %9.0f ns" % (name, min(ref))
    for k in kinds:
        t = times[k + "/" + name]
        ratio = min(ref) / min(t)
        line += " %9.0f ns %6.2f %8s" % (min(t), ratio,
                                         "(%.2f)" % (statistics.median(ref) / statistics.median(t)))
        worst[k] = min(worst.get(k, 99), ratio)
    print(line)
print("lowest ratio: " + ", ".join("%s %.2f" % (k, worst[k]) for k in kinds))
PY
