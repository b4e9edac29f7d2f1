#!/usr/bin/env bash
# Times zarnupdate against the floor (zarn_floor: only the file work the
# update implies) on a generated collection of real size. Generates the
# collection once, then for each round runs both, alternating which goes
# first, each on a fresh copy, and prints the median wall time, the peak
# memory and the ratio tool/floor. On a machine shared with other work the
# wall time also holds waits for the disk; the CPU time (user + system) is
# printed beside it as the steadier figure.
#
# Usage: scripts/bench-scale.sh [ROUNDS]          (default 5)
# Environment: BENCH_DIR (default /tmp/zarn-bench; generated data and copies,
# never in the repository), SEED (1), TUNES (60000), BLOCKS (10000), ZARNUPDATE
# (another build of the tool to time, e.g. to compare before and after a change),
# TOOL_ARGS (options for the tool, e.g. --no-journal to time it without its
# run journal).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
bench_dir=${BENCH_DIR:-/tmp/zarn-bench}
seed=${SEED:-1}
tunes=${TUNES:-60000}
blocks=${BLOCKS:-10000}
build=build-bench

install_missing() {
    local missing=()
    [ -x /usr/bin/time ] || missing+=(time)
    dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q "install ok installed" \
        || missing+=(libbenchmark-dev)
    [ "${#missing[@]}" = 0 ] && return
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq && apt-get install -y -qq "${missing[@]}" </dev/null
    else
        echo "Missing packages: ${missing[*]} (install them with apt-get)" >&2
        exit 1
    fi
}

build_programs() {
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_BUILD_TESTS=OFF \
        -DZARN_BUILD_BENCH=ON >/dev/null
    ninja -C "$build" zarnupdate zarn_floor >/dev/null
}

generate() {
    gen="$bench_dir/gen-s$seed-t$tunes-b$blocks"
    if [ ! -f "$gen/expected.txt" ]; then
        rm -rf "$gen"
        echo "Generating $tunes tunes and $blocks blocks in $gen"
        python3 bench/gen_collection.py "$gen" --seed "$seed" --tunes "$tunes" --blocks "$blocks"
    fi
}

fresh_copy() {
    rm -rf "$copy"
    cp -a "$gen/collection" "$copy"
    sync  # no write-back of the copy during the timed run
}

# The paths left after a run must be those the generator predicted.
check_tree() {
    local actual
    # The run journal in update/.zarnupdate is no part of the collection.
    actual=$(cd "$copy" && find . -mindepth 1 \( -path ./update/.zarnupdate -prune \) -o -print |
        sed 's|^\./||' | LC_ALL=C sort)
    if [ "$actual" != "$(LC_ALL=C sort "$gen/expected.txt")" ]; then
        echo "$1 left a tree other than the expected one (copy kept in $copy)" >&2
        exit 1
    fi
}

# Wall time (s), CPU time (s) and peak resident memory (KiB) of the last
# timed command.
read_time() {
    secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' \
        "$bench_dir/time.txt")
    cpu=$(awk -F': ' '/(User|System) time \(seconds\)/ { s += $2 } END { print s }' \
        "$bench_dir/time.txt")
    kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$bench_dir/time.txt")
}

run_tool() {
    fresh_copy
    # shellcheck disable=SC2086
    (cd "$copy/update" && echo y | /usr/bin/time -v -o "$bench_dir/time.txt" "$tool" ${TOOL_ARGS:-} \
        >"$bench_dir/tool.out" 2>&1) || true
    grep -q "Update was successful!" "$bench_dir/tool.out" || {
        echo "zarnupdate did not succeed; see $bench_dir/tool.out and $copy" >&2
        exit 1
    }
    read_time
    check_tree zarnupdate
    rm -rf "$copy"
}

run_floor() {
    fresh_copy
    /usr/bin/time -v -o "$bench_dir/time.txt" "$floor" "$copy" "$gen/plan.txt"
    read_time
    check_tree zarn_floor
    rm -rf "$copy"
}

median() {
    sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

install_missing
build_programs
mkdir -p "$bench_dir"
generate
tool=${ZARNUPDATE:-$PWD/$build/zarnupdate}
floor=$PWD/$build/bench/zarn_floor
copy=$bench_dir/round

echo "Load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
tool_times=() floor_times=() tool_cpu=() floor_cpu=() tool_kib=() floor_kib=()
for ((round = 1; round <= rounds; round++)); do
    for which in $( ((round % 2)) && echo "tool floor" || echo "floor tool"); do
        if [ "$which" = tool ]; then
            run_tool
            tool_times+=("$secs") tool_cpu+=("$cpu") tool_kib+=("$kib")
        else
            run_floor
            floor_times+=("$secs") floor_cpu+=("$cpu") floor_kib+=("$kib")
        fi
    done
    echo "round $round: zarnupdate ${tool_times[-1]} s (CPU ${tool_cpu[-1]} s) ${tool_kib[-1]} KiB," \
        "floor ${floor_times[-1]} s (CPU ${floor_cpu[-1]} s) ${floor_kib[-1]} KiB"
done
echo "Load after: $(cut -d' ' -f1-3 /proc/loadavg)"

tool_median=$(printf '%s\n' "${tool_times[@]}" | median)
floor_median=$(printf '%s\n' "${floor_times[@]}" | median)
tool_cpu_median=$(printf '%s\n' "${tool_cpu[@]}" | median)
floor_cpu_median=$(printf '%s\n' "${floor_cpu[@]}" | median)
tool_peak=$(printf '%s\n' "${tool_kib[@]}" | sort -g | tail -n 1)
floor_peak=$(printf '%s\n' "${floor_kib[@]}" | sort -g | tail -n 1)
echo "Rounds: $rounds, $tunes tunes, $blocks blocks (seed $seed), tool options: ${TOOL_ARGS:-none}"
echo "Median wall time: zarnupdate $tool_median s, floor $floor_median s"
awk -v t="$tool_median" -v f="$floor_median" 'BEGIN { printf "Ratio zarnupdate/floor: %.2f\n", t / f }'
echo "Median CPU time: zarnupdate $tool_cpu_median s, floor $floor_cpu_median s"
awk -v t="$tool_cpu_median" -v f="$floor_cpu_median" \
    'BEGIN { printf "CPU ratio zarnupdate/floor: %.2f\n", t / f }'
awk -v t="$tool_peak" -v f="$floor_peak" \
    'BEGIN { printf "Peak memory: zarnupdate %.1f MiB, floor %.1f MiB\n", t / 1024, f / 1024 }'
