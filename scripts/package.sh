#!/usr/bin/env bash
# Builds the Debian package the way the distribution builds its own: the
# compiler and linker flags come from dpkg-buildflags with every hardening
# feature on, in a build directory of its own (tests off), then cpack -G DEB.
# Usage: scripts/package.sh [BUILD_DIR [OUTPUT_DIR]]
#   BUILD_DIR   default build-package in the source tree; kept, so a second
#               run only relinks
#   OUTPUT_DIR  where the .deb goes, default BUILD_DIR
# Relative folders are taken from where the command is started. Every date
# in the package is the date of the latest entry of packaging/changelog
# (SOURCE_DATE_EPOCH), so two builds of one source are byte for byte equal,
# wherever they are built.
# Prints the path of the package.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
# An absolute folder, made if need be; relative ones start from here.
absolute_dir() { mkdir -p "$1" && (cd "$1" && pwd); }
build=$(absolute_dir "${1:-$source_dir/build-package}")
output=$(absolute_dir "${2:-$build}")

for tool in dpkg-buildflags dpkg-parsechangelog; do
    command -v "$tool" >/dev/null || { echo "$tool (package dpkg-dev) is missing" >&2; exit 1; }
done
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$source_dir/packaging/changelog" -S Timestamp)
export SOURCE_DATE_EPOCH

# ccache's base folder rewrites the paths the compiler is given, and so the
# debug information the build id is computed from: a build in another
# folder would get another id.
unset CCACHE_BASEDIR
cd "$source_dir"
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
# The build folder's own path must not reach the binary: it is mapped like
# the source folder's (dpkg-buildflags maps that one).
prefix_map="-ffile-prefix-map=$build=."
# Build type None: the flags are exactly the distribution's.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DZARN_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS) $prefix_map" \
    -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
ninja -C "$build" -j2 zarnupdate compressed_docs >/dev/null
log=$build/cpack.log
rm -f "$log" "$output"/zarnupdate_*.deb
(cd "$build" && cpack -G DEB -B "$output" >"$log" 2>&1) || { cat "$log" >&2; exit 1; }
rm -rf "$output/_CPack_Packages"
ls "$output"/zarnupdate_*.deb
