#!/usr/bin/env bash
# Runs the bundled sample update: builds the tool, lays a fresh copy of the
# sample collection in demo-run/ with the update unpacked into its update
# directory, answers "y" and shows the exit status, the resulting tree and
# the error log if there is one.
# Usage: scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

bash scripts/setup-deps.sh
cmake -S . -B build-demo -G Ninja -DZARN_BUILD_TESTS=OFF >/dev/null
ninja -C build-demo -j2 zarnupdate >/dev/null
tool=$repo/build-demo/zarnupdate

collection=$repo/demo-run/C64Music
rm -rf "$repo/demo-run"
mkdir -p "$collection"
cp -R demo/collection/. "$collection/"
mkdir "$collection/update"
cp -R demo/update/. "$collection/update/"

# Lists a directory tree, directories marked with a trailing slash.
show_tree() {
    (cd "$1" && find . -mindepth 1 \( -type d -printf '%P/\n' \) -o -printf '%P\n' | LC_ALL=C sort)
}

# One line per tune: title, author, release text and the flags word.
show_tunes() {
    (cd "$1" && find . -name '*.sid' -printf '%P\n' | LC_ALL=C sort | while read -r tune; do
        field() { dd if="$tune" bs=1 skip="$1" count="$2" 2>/dev/null | tr -d '\0'; }
        flags=$(dd if="$tune" bs=1 skip=118 count=2 2>/dev/null | od -An -tx1 | tr -d ' \n')
        printf '%-40s %-16s | %-12s | %-18s | flags %s\n' "$tune" "$(field 22 32)" "$(field 54 32)" "$(field 86 32)" "$flags"
    done)
}

echo "=== Sample collection before the update"
show_tree "$collection"
echo
echo "=== Tune headers before the update"
show_tunes "$collection"
echo
echo "=== Running the tool in $collection/update"
status=0
(cd "$collection/update" && printf 'y\n' | "$tool") || status=$?
echo
echo "=== Exit status: $status"
echo
echo "=== Collection after the update"
show_tree "$collection"
echo
echo "=== Tune headers after the update"
show_tunes "$collection"
for log in "$collection"/update/Errors*.zrn; do
    [ -e "$log" ] || continue
    echo
    echo "=== Error log ${log#"$repo"/}"
    cat "$log"
done
