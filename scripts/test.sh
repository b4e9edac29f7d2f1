#!/usr/bin/env bash
# Builds and runs the whole test suite: once in a normal build (g++), once
# under AddressSanitizer and UndefinedBehaviorSanitizer (clang++), then the
# crash test on CRASH_POINTS kill points (default 200), then each fuzz
# target for FUZZ_SECONDS seconds (default 40; FUZZ_SECONDS=0 skips
# fuzzing). Installs what is missing (as root) through scripts/setup-deps.sh.
# Prints two lines per suite (the second is ctest's own summary); the whole
# output of each step is in the log it names, and is shown when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=${FUZZ_SECONDS:-40}
case "$fuzz_seconds" in
    ''|*[!0-9]*) echo "FUZZ_SECONDS must be a number of seconds (0 skips fuzzing)" >&2; exit 2 ;;
esac

bash scripts/setup-deps.sh --tests

jobs=$(nproc 2>/dev/null || echo 2)
elapsed() { echo "$((SECONDS / 60)) min $((SECONDS % 60)) s"; }

# The parts of a log that explain a failure: everything but passed tests.
show_failure() {
    local log=$1
    grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed ' "$log" | tail -n 300 >&2 || true
    echo "*** failed; whole output in $log" >&2
}

run_suite() {
    local dir=$1 what=$2; shift 2
    local log=$dir/test.log
    mkdir -p "$dir"
    echo "=== $dir ($what): build and tests, log $log"
    if ! { cmake -S . -B "$dir" -G Ninja -DZARN_BUILD_TESTS=ON "$@" && ninja -C "$dir"; } >"$log" 2>&1; then
        show_failure "$log"
        exit 1
    fi
    if ! (cd "$dir" && ctest --output-on-failure -j"$jobs") >>"$log" 2>&1; then
        show_failure "$log"
        exit 1
    fi
    # ctest's closing line, as it printed it.
    grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1
}

run_suite build-test "g++" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build-sanitize "clang++, ASan and UBSan" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER=clang++ -DZARN_SANITIZE=ON

# The tool killed at sampled calls that change the tree and by signals.
crash_log=build-test/crash.log
echo "=== crash test: ${CRASH_POINTS:-200} kill points, log $crash_log"
if ! python3 tests/crash_test.py build-test/zarnupdate --points "${CRASH_POINTS:-200}" >"$crash_log" 2>&1; then
    show_failure "$crash_log"
    exit 1
fi
head -n 2 "$crash_log"

if [ "$fuzz_seconds" = 0 ]; then
    echo "=== all test runs passed in $(elapsed); fuzzing skipped (FUZZ_SECONDS=0)"
    exit 0
fi
# Each fuzz target for a short, fixed time on its seed corpus.
mkdir -p build-fuzz
fuzz_log=build-fuzz/fuzz.log
echo "=== fuzzing: each target ${fuzz_seconds} s, log $fuzz_log"
if ! bash scripts/fuzz.sh "$fuzz_seconds" >"$fuzz_log" 2>&1; then
    show_failure "$fuzz_log"
    exit 1
fi
# One line per target: inputs run and peak memory.
awk '/^=== fuzz_/ { target = $2; sub(":", "", target) }
     /^stat::number_of_executed_units/ { inputs = $2 }
     /^stat::peak_rss_mb/ { print "    " target ": " inputs " inputs, peak " $2 " MB" }' "$fuzz_log"
echo "=== all test runs passed in $(elapsed), fuzzing included (${fuzz_seconds} s per target)"
