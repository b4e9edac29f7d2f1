#!/usr/bin/env bash
# Installs what building and testing need, or says what is missing.
# Usage: scripts/setup-deps.sh [--tests]
set -euo pipefail

need_tests=0
[ "${1:-}" = "--tests" ] && need_tests=1

missing=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

have_cmd cmake || missing+=(cmake)
have_cmd ninja || missing+=(ninja-build)
have_cmd g++ || missing+=(g++)
# XXH3, header only, for the run journal's checksums and content hashes.
have_pkg libxxhash-dev || [ -f /usr/include/xxhash.h ] || missing+=(libxxhash-dev)
# libarchive, for updates applied straight from their archive (--from).
have_pkg libarchive-dev || [ -f /usr/include/archive.h ] || missing+=(libarchive-dev)
if [ "$need_tests" = 1 ]; then
    have_cmd clang++ || missing+=(clang)
    have_cmd strace || missing+=(strace)
    have_cmd python3 || missing+=(python3)
    have_pkg libgtest-dev || missing+=(libgtest-dev)
    have_pkg libclang-rt-14-dev || have_pkg libclang-rt-dev || missing+=(libclang-rt-dev)
    # The manual page's rendering check.
    have_cmd groff || missing+=(groff-base)
    # The release package: its flags and its lintian check.
    have_cmd dpkg-buildflags || missing+=(dpkg-dev)
    have_cmd lintian || missing+=(lintian)
fi

[ "${#missing[@]}" = 0 ] && exit 0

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
