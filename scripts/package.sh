#!/usr/bin/env bash
# Builds the Debian package the way the distribution builds its own: the
# compiler and linker flags come from dpkg-buildflags with every hardening
# feature on, in a build directory of its own (tests off), then cpack -G DEB.
# Usage: scripts/package.sh [BUILD_DIR [OUTPUT_DIR]]
#   BUILD_DIR   default build-package; kept, so a second run only relinks
#   OUTPUT_DIR  where the .deb goes, default BUILD_DIR
# Prints the path of the package.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-package}
output=${2:-$build}
command -v dpkg-buildflags >/dev/null || { echo "dpkg-buildflags (package dpkg-dev) is missing" >&2; exit 1; }

flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
# Build type None: the flags are exactly the distribution's.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DZARN_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
ninja -C "$build" -j2 zarnupdate compressed_docs >/dev/null
mkdir -p "$output"
output=$(cd "$output" && pwd)
(cd "$build" && cpack -G DEB -B "$output" >"$build/cpack.log" 2>&1) ||
    { cat "$build/cpack.log" >&2; exit 1; }
rm -rf "$output/_CPack_Packages"
ls "$output"/zarnupdate_*.deb
