#!/usr/bin/env bash
# Runs the bundled sample update: builds the tool, lays a fresh copy of the
# sample collection in demo-run/ with the update unpacked into its update
# directory, shows the tree, the tune headers and the update script, runs the
# tool with --yes and shows the exit status, the resulting tree, release and
# headers and the error log if there is one (the update brings the tune list
# DOCUMENTS/zr_sids.txt of the release it makes, as real updates do); then
# takes the update back with --undo and shows that the collection is as it was.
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
# The collection as unpacked, to compare with after the undo.
before=$repo/demo-run/before
cp -R "$collection" "$before"

# Lists a directory tree, directories marked with a trailing slash; the run
# journal's folder is named, not listed.
show_tree() {
    (cd "$1" && find . -mindepth 1 -name .zarnupdate -prune -printf '%P/ (the run journal)\n' \
        -o \( -type d -printf '%P/\n' \) -o -printf '%P\n' | LC_ALL=C sort)
}

# The flags word of a tune header in words: clock and SID model, and the
# music-player and PlaySID bits when set.
describe_flags() {
    local flags=$((16#$1)) words
    local clocks=(unknown PAL NTSC ANY) models=(unknown 6581 8580 ANY)
    words="${clocks[(flags >> 2) & 3]}, ${models[(flags >> 4) & 3]}"
    (( flags & 1 )) && words+=", player"
    (( flags & 2 )) && words+=", PlaySID"
    echo "$words"
}

# One line per tune: title, author, release text and the flags word.
show_tunes() {
    printf '%-40s %-16s | %-12s | %-18s | %s\n' tune title author released flags
    (cd "$1" && find . -name '*.sid' -printf '%P\n' | LC_ALL=C sort | while read -r tune; do
        field() { dd if="$tune" bs=1 skip="$1" count="$2" 2>/dev/null | tr -d '\0'; }
        flags=$(dd if="$tune" bs=1 skip=118 count=2 2>/dev/null | od -An -tx1 | tr -d ' \n')
        printf '%-40s %-16s | %-12s | %-18s | %s %s\n' "$tune" "$(field 22 32)" "$(field 54 32)" \
            "$(field 86 32)" "$flags" "($(describe_flags "$flags"))"
    done)
}

# The installed release, as the tune list gives it.
show_release() {
    echo "Installed release (DOCUMENTS/zr_sids.txt): $(sed -n 's/^release //p' "$1/DOCUMENTS/zr_sids.txt")"
}

echo "=== Sample collection before the update"
show_tree "$collection"
show_release "$collection"
echo
echo "=== Tune headers before the update"
show_tunes "$collection"
echo
echo "The flags column is the header's flags word in hexadecimal, decoded in"
echo "brackets: bit 0 the music player, bit 1 PlaySID-specific (for RSID tunes:"
echo "started from BASIC), bits 2-3 the clock (1 PAL, 2 NTSC, 3 ANY), bits 4-5 the"
echo "SID model (1 6581, 2 8580, 3 ANY)."
echo
echo "=== The update script update/Update47.zrn, with its line numbers"
echo "(a keyword line selects the command; each block after it is one change)"
cat -n "$collection/update/Update47.zrn"
echo
echo "=== A look first: zarnupdate --dry-run in $collection/update (changes nothing)"
dry_status=0
(cd "$collection/update" && "$tool" --dry-run) || dry_status=$?
echo
echo "=== Dry run exit status: $dry_status (0 would succeed, 1 would log errors)"
echo
echo "=== Running the tool in $collection/update with --yes"
status=0
(cd "$collection/update" && "$tool" --yes) || status=$?
echo
echo "=== Exit status: $status"
echo
echo "=== Collection after the update"
show_tree "$collection"
show_release "$collection"
echo
echo "=== Tune headers after the update"
show_tunes "$collection"
for log in "$collection"/update/Errors*.zrn; do
    [ -e "$log" ] || continue
    echo
    echo "=== Error log ${log#"$repo"/}"
    cat "$log"
done

echo
echo "=== Taking the update back: zarnupdate --undo --yes in $collection/update"
undo_status=0
(cd "$collection/update" && "$tool" --undo --yes) || undo_status=$?
echo "=== Exit status: $undo_status"
# A whole undo removes the run journal too; a journal left from an earlier
# demo run is no part of the comparison.
if diff -r --exclude=.zarnupdate "$before" "$collection" >/dev/null; then
    echo "=== The collection and the update directory are byte for byte as they were before the run"
else
    echo "=== The collection differs from before the run:"
    diff -r --exclude=.zarnupdate "$before" "$collection" || true
    exit 1
fi
