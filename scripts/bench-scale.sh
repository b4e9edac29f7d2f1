#!/usr/bin/env bash
# Times zarnupdate against two floors on a generated collection of real size:
# the naive floor (zarn_floor: the file work the update implies, each edited
# tune read and written again whole, each moved file copied) and the lean
# floor (zarn_floor --lean: the least file work that gives the same tree,
# each edited header written back in place, each move one rename). Generates
# the collection once, then for each round runs the three, in an order that
# rotates from round to round, each on a fresh copy, and prints the median
# wall and CPU time, the peak memory and the ratios.
#
# With a warm cache the fresh copy's pages are still in memory; with a cold
# one the page cache is dropped (echo 3 > /proc/sys/vm/drop_caches, root
# only) after the copy and before each timed run, as for a user who starts
# the update on a collection not touched for a while. On a machine shared
# with other work the wall time also holds waits for the disk; the CPU time
# (user + system) is printed beside it as the steadier figure.
#
# Usage: scripts/bench-scale.sh [ROUNDS]          (default 5)
# Environment: CACHE ("warm cold" by default, or one of them), BENCH_DIR
# (default /tmp/zarn-bench; generated data and copies, never in the
# repository), SEED (1), TUNES (60000), BLOCKS (10000), ZARNUPDATE (another
# build of the tool to time, e.g. to compare before and after a change),
# LOAD_IN_HEADER=1 (tunes keep their load address in the header instead of in
# front of the data, as the released collection's do: every first save of
# such a tune moves its load address in front of the data, so the whole file
# is written again; generated into a directory of its own),
# TOOL_ARGS (options for the tool, e.g. --no-journal to time it without its
# run journal, or --dry-run to time the dry run; BENCH_DIR=/tmp/zarn-bench-dry
# keeps its data apart).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
bench_dir=${BENCH_DIR:-/tmp/zarn-bench}
seed=${SEED:-1}
tunes=${TUNES:-60000}
blocks=${BLOCKS:-10000}
caches=${CACHE:-warm cold}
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

# Collections of the two tune layouts live apart.
layout_suffix() { [ -n "${LOAD_IN_HEADER:-}" ] || echo -loadindata; }

generate() {
    gen="$bench_dir/gen-s$seed-t$tunes-b$blocks$(layout_suffix)"
    if [ ! -f "$gen/expected.txt" ]; then
        rm -rf "$gen"
        echo "Generating $tunes tunes and $blocks blocks in $gen"
        python3 bench/gen_collection.py "$gen" --seed "$seed" --tunes "$tunes" --blocks "$blocks" \
            $([ -n "${LOAD_IN_HEADER:-}" ] || echo --load-in-data)
    fi
}

fresh_copy() {
    rm -rf "$copy"
    cp -a "$gen/collection" "$copy"
    sync  # no write-back of the copy during the timed run
}

# A dry run (TOOL_ARGS=--dry-run) must leave the collection as generated.
is_dry_run() { case " ${TOOL_ARGS:-} " in *" --dry-run "*|*" -n "*) return 0 ;; esac; return 1; }

# The paths left after a run must be those the generator predicted; after a
# dry run, those of the generated collection.
check_tree() {
    local actual expected
    if [ "$1" = zarnupdate ] && is_dry_run; then
        expected=$(cd "$gen/collection" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
    else
        expected=$(LC_ALL=C sort "$gen/expected.txt")
    fi
    # The run journal (.zarnupdate in the main directory, or in update/ for
    # builds before it moved) is no part of the collection.
    actual=$(cd "$copy" && find . -mindepth 1 \( -path ./.zarnupdate -prune -o -path ./update/.zarnupdate -prune \) -o -print |
        sed 's|^\./||' | LC_ALL=C sort)
    if [ "$actual" != "$expected" ]; then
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
    drop_cache_if_cold
    # shellcheck disable=SC2086
    (cd "$copy/update" && echo y | /usr/bin/time -v -o "$bench_dir/time.txt" "$tool" ${TOOL_ARGS:-} \
        >"$bench_dir/tool.out" 2>&1) || true
    local done_text="Update was successful!"
    is_dry_run && done_text="Dry run: the update would succeed."
    grep -q "$done_text" "$bench_dir/tool.out" || {
        echo "zarnupdate did not succeed; see $bench_dir/tool.out and $copy" >&2
        exit 1
    }
    read_time
    check_tree zarnupdate
    rm -rf "$copy"
}

run_floor() {
    fresh_copy
    drop_cache_if_cold
    /usr/bin/time -v -o "$bench_dir/time.txt" "$floor" "$@" "$copy" "$gen/plan.txt"
    read_time
    check_tree "zarn_floor $*"
    rm -rf "$copy"
}

# Dropping the page cache needs root and a kernel that allows it.
can_drop_cache() {
    [ -w /proc/sys/vm/drop_caches ] && sync && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null
}

drop_cache_if_cold() {
    if [ "$cache" = cold ]; then
        sync
        echo 3 >/proc/sys/vm/drop_caches
    fi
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

# One timed run of a program: tool, naive (floor) or lean (floor --lean).
run_one() {
    case $1 in
        tool) run_tool ;;
        naive) run_floor ;;
        lean) run_floor --lean ;;
    esac
    all_wall[$1]+=" $secs" all_cpu[$1]+=" $cpu" all_kib[$1]+=" $kib"
}

# Median of the numbers given as arguments.
median_of() { printf '%s\n' "$@" | median; }

summarize() {
    local p
    echo "Cache $cache: $rounds rounds, $tunes tunes, $blocks blocks (seed $seed)"
    printf '%-10s %10s %10s %12s\n' program "wall (s)" "CPU (s)" "peak (MiB)"
    for p in tool naive lean; do
        # shellcheck disable=SC2086
        med_wall[$p]=$(median_of ${all_wall[$p]})
        # shellcheck disable=SC2086
        med_cpu[$p]=$(median_of ${all_cpu[$p]})
        # shellcheck disable=SC2086
        peak=$(printf '%s\n' ${all_kib[$p]} | sort -g | tail -n 1)
        awk -v n="$p" -v w="${med_wall[$p]}" -v c="${med_cpu[$p]}" -v k="$peak" \
            'BEGIN { printf "%-10s %10.2f %10.2f %12.1f\n", n, w, c, k / 1024 }'
    done
    awk -v t="${med_wall[tool]}" -v n="${med_wall[naive]}" -v l="${med_wall[lean]}" \
        -v tc="${med_cpu[tool]}" -v nc="${med_cpu[naive]}" -v lc="${med_cpu[lean]}" 'BEGIN {
        printf "Ratios (wall, CPU): tool/lean %.2f, %.2f; tool/naive %.2f, %.2f; naive/lean %.2f, %.2f\n",
            t / l, tc / lc, t / n, tc / nc, n / l, nc / lc }'
}

declare -A all_wall all_cpu all_kib med_wall med_cpu
for cache in $caches; do
    if [ "$cache" = cold ] && ! can_drop_cache; then
        echo "Cache cold: skipped, this machine does not let us drop the page cache" \
            "(needs root and a writable /proc/sys/vm/drop_caches)" >&2
        continue
    fi
    all_wall=([tool]="" [naive]="" [lean]="") all_cpu=([tool]="" [naive]="" [lean]="")
    all_kib=([tool]="" [naive]="" [lean]="")
    echo "Cache $cache. Load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
    programs=(tool naive lean)
    for ((round = 1; round <= rounds; round++)); do
        line="round $round:"
        for ((k = 0; k < 3; k++)); do
            which=${programs[(round - 1 + k) % 3]}
            run_one "$which"
            line+=" $which $secs s (CPU $cpu s) $((kib / 1024)) MiB,"
        done
        echo "${line%,}"
    done
    echo "Load after: $(cut -d' ' -f1-3 /proc/loadavg)"
    summarize
    echo
done
