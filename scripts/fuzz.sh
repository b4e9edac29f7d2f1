#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz and runs each of them for a
# fixed time on a copy of its seed corpus. Fails on any crash, sanitizer
# report, leak or timeout.
# Usage: scripts/fuzz.sh [seconds-per-target]   (default 60)
# FUZZ_TARGETS="fuzz_pp fuzz_tune" limits the run to the targets named.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
case "$seconds" in
    ''|*[!0-9]*) echo "usage: $0 [seconds-per-target]" >&2; exit 2 ;;
esac
# libFuzzer takes 0 as no time limit at all.
if [ "$seconds" = 0 ]; then
    echo "$0: give at least 1 second per target" >&2
    exit 2
fi
targets=${FUZZ_TARGETS:-"fuzz_pp fuzz_tune fuzz_tune_header fuzz_textfile fuzz_script fuzz_journal"}
# Longer than any single input may take; a slower one is a finding.
input_timeout=5

have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
fuzzer_runtime() { clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null; }

install_missing() {
    local missing=()
    have_cmd cmake || missing+=(cmake)
    have_cmd ninja || missing+=(ninja-build)
    have_cmd clang++ || missing+=(clang)
    if ! have_pkg libclang-rt-14-dev && ! have_pkg libclang-rt-dev; then
        [ -f "$(fuzzer_runtime)" ] || missing+=(libclang-rt-14-dev)
    fi
    [ "${#missing[@]}" = 0 ] && return 0
    if [ "$(id -u)" = 0 ] && have_cmd apt-get; then
        echo "Installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq "${missing[@]}" </dev/null
    else
        echo "Missing packages: ${missing[*]}" >&2
        echo "Install them with: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
}

install_missing

echo "=== build-fuzz: configure and build"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DZARN_BUILD_FUZZ=ON -DZARN_BUILD_TESTS=OFF >/dev/null
# shellcheck disable=SC2086
ninja -C build-fuzz $targets

run_root=$PWD/build-fuzz/fuzz-run
bin_dir=$PWD/build-fuzz/fuzz
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The targets write and remove files for every input: a memory file system
# makes that several times faster when there is one.
mkdir -p "$run_root"
scratch_base=$run_root
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    scratch_base=/dev/shm
fi
scratch=$(mktemp -d "$scratch_base/zarn-fuzz-scratch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failed=()
for target in $targets; do
    work=$run_root/$target
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/artifacts" "$scratch/$target"
    cp fuzz/corpus/"$target"/* "$work/corpus/"
    echo "=== $target: ${seconds}s"
    # Each target runs in its own directory, its scratch files in its own one.
    status=0
    (cd "$work" && TMPDIR="$scratch/$target" "$bin_dir/$target" "$work/corpus" \
        -max_total_time="$seconds" -timeout="$input_timeout" -detect_leaks=1 \
        -artifact_prefix="$work/artifacts/" -print_final_stats=1 >"$work/log" 2>&1) || status=$?
    grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$work/log" || true
    if [ "$status" != 0 ] || [ -n "$(ls -A "$work/artifacts")" ] ||
        grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|fuzz invariant broken' "$work/log"; then
        echo "*** $target FAILED (status $status); log: $work/log" >&2
        tail -n 60 "$work/log" >&2
        ls -l "$work/artifacts" >&2
        failed+=("$target")
    fi
done

if [ "${#failed[@]}" != 0 ]; then
    echo "=== fuzzing failed: ${failed[*]}" >&2
    exit 1
fi
echo "=== all fuzz targets ran clean"
