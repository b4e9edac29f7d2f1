#!/usr/bin/env bash
# Builds and runs the whole test suite: once in a normal build (g++), once
# under AddressSanitizer and UndefinedBehaviorSanitizer (clang++), then the
# crash test on a short sample of kill points (CRASH_POINTS sets another
# number), then each fuzz target for a minute (FUZZ_SECONDS sets another
# time).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh --tests

jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
    local dir=$1; shift
    echo "=== $dir: configure and build"
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    ninja -C "$dir"
    echo "=== $dir: tests"
    (cd "$dir" && ctest --output-on-failure -j"$jobs")
}

run_suite build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++
echo "=== crash test"
python3 tests/crash_test.py build-test/zarnupdate --points "${CRASH_POINTS:-200}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DZARN_SANITIZE=ON
# Each fuzz target for a short, fixed time on its seed corpus.
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
echo "=== all test runs passed"
