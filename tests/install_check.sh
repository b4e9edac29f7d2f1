#!/usr/bin/env bash
# Checks what the build installs and packages, from outside:
#   install_check.sh prefix  BUILD_DIR   cmake --install into a fresh prefix
#   install_check.sh manpage BUILD_DIR   the installed page renders without warnings
#   install_check.sh package BUILD_DIR   cpack -G DEB and the package's metadata
#   install_check.sh lintian BUILD_DIR   the release package (scripts/package.sh,
#                                        built in BUILD_DIR/package) passes
#                                        lintian --pedantic without an error or warning
#   install_check.sh readme  BUILD_DIR   the README's package command, as written, in a
#                                        fresh copy of the sources, twice; a second copy
#                                        elsewhere, with relative folders, gives the same
#                                        package byte for byte
# Exit status 77: a tool the check needs is missing (reported as skipped).
set -euo pipefail

check=$1
build=$2
scratch=$(mktemp -d /tmp/zarn-install.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

install_into() {
    cmake --install "$build" --prefix "$1" >/dev/null
}

# What an installation holds besides the binary, under the prefix.
INSTALLED_FILES="share/bash-completion/completions/zarnupdate share/doc/zarnupdate/DEVELOPING.md.gz \
share/doc/zarnupdate/PERFORMANCE.md.gz share/doc/zarnupdate/README.md.gz \
share/doc/zarnupdate/UPDATE-SCRIPT.md.gz share/doc/zarnupdate/changelog.gz \
share/doc/zarnupdate/copyright share/doc/zarnupdate/journal-format.md.gz \
share/man/man1/zarnupdate.1.gz"

# Every link of the installed documents that is not an address or an anchor
# names a file installed beside them.
check_doc_links() {
    local docs=$1 document target
    for document in "$docs"/*.md.gz; do
        for target in $(gzip -dc "$document" | grep -oE '\]\([^)#]+' | cut -c3- | grep -v '://' | sort -u); do
            [ -f "$docs/$target" ] || fail "$(basename "$document") links to $target, which is not installed"
        done
    done
}

# The tracked files of the source tree, as a fresh clone has them.
copy_sources() {
    local source=$1 dest=$2
    mkdir -p "$dest"
    git -C "$source" ls-files -z | tar -C "$source" --null -T - -cf - | tar -C "$dest" -xf -
}

case "$check" in
prefix)
    install_into "$scratch/p"
    files=$(cd "$scratch/p" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
    [ "$files" = "$(printf './%s ' bin/zarnupdate $INSTALLED_FILES)" ] ||
        fail "installed files: $files"
    [ -x "$scratch/p/bin/zarnupdate" ] || fail "bin/zarnupdate is not executable"
    version=$("$scratch/p/bin/zarnupdate" --version | head -n 1)
    [[ "$version" == "zarnupdate (ZARN Update Tool) "[0-9]* ]] || fail "--version: $version"
    page=$scratch/page.1
    gzip -dc "$scratch/p/share/man/man1/zarnupdate.1.gz" >"$page"
    grep -q "^\.TH ZARNUPDATE 1 .*zarnupdate ${version##* }" "$page" ||
        fail "the page's title line does not name version ${version##* }"
    # Every option the tool documents is in the manual page.
    for option in $("$scratch/p/bin/zarnupdate" --help | grep -oE -- '--[a-z]+' | sort -u); do
        grep -qF -- "${option//-/\\-}" "$page" || fail "manual page lacks $option"
    done
    # Bash completion offers the same options.
    completion=$scratch/p/share/bash-completion/completions/zarnupdate
    offered=$(bash -c 'source "$1"; COMP_WORDS=(zarnupdate -); COMP_CWORD=1; _zarnupdate
                       printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" | sort | tr '\n' ' ')
    documented=$("$scratch/p/bin/zarnupdate" --help | grep -oE -- ' --?[a-zA-Z-]+' | tr -d ' ' |
                 sort -u | tr '\n' ' ')
    [ "$offered" = "$documented" ] || fail "completion offers '$offered', the help has '$documented'"
    check_doc_links "$scratch/p/share/doc/zarnupdate"
    # The page is dated by the changelog's latest entry.
    grep -qE '^\.TH ZARNUPDATE 1 "[0-9]{4}-[0-9]{2}-[0-9]{2}"' "$page" || fail "the page has no date: $(head -n 1 "$page")"
    ;;
manpage)
    command -v groff >/dev/null || skip "groff is not installed"
    install_into "$scratch/p"
    page=$scratch/zarnupdate.1
    gzip -dc "$scratch/p/share/man/man1/zarnupdate.1.gz" >"$page"
    warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed: $warnings"
    [ -z "$warnings" ] || fail "groff warnings: $warnings"
    if command -v man >/dev/null; then
        warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l failed: $warnings"
        [ -z "$warnings" ] || fail "man -l warnings: $warnings"
    fi
    text=$(groff -man -Tutf8 -P-cbou "$page" 2>/dev/null)
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS PROMPTS FILES "EXIT STATUS" DIAGNOSTICS \
                   EXAMPLES "SEE ALSO"; do
        grep -q "^$section" <<<"$text" || fail "section $section missing"
    done
    ;;
package)
    command -v cpack >/dev/null || skip "cpack is not installed"
    command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed"
    (cd "$build" && cpack -G DEB -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1) ||
        { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; }
    debs=("$scratch"/pkg/*.deb)
    [ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || fail "no single package: ${debs[*]}"
    deb=${debs[0]}
    version=$("$build/zarnupdate" --version | head -n 1)
    version=${version##* }
    arch=$(dpkg --print-architecture)
    [ "$(basename "$deb")" = "zarnupdate_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"
    field() { dpkg-deb --field "$deb" "$1"; }
    [ "$(field Package)" = zarnupdate ] || fail "Package: $(field Package)"
    [ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
    [ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
    [[ "$(field Maintainer)" == *"<"*"@"*">" ]] || fail "Maintainer: $(field Maintainer)"
    [[ "$(field Depends)" == *libc6* ]] || fail "Depends: $(field Depends)"
    [ -n "$(field Description)" ] || fail "no Description"
    contents=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort | tr '\n' ' ')
    [ "$contents" = "$(printf './usr/%s ' bin/zarnupdate $INSTALLED_FILES)" ] ||
        fail "package contents: $contents"
    # The packaged tool runs.
    dpkg-deb --extract "$deb" "$scratch/x"
    "$scratch/x/usr/bin/zarnupdate" --version >/dev/null || fail "the packaged tool does not run"
    # The changelog's latest entry is this version.
    latest=$(gzip -dc "$scratch/x/usr/share/doc/zarnupdate/changelog.gz" | head -n 1)
    [[ "$latest" == "zarnupdate ($version) "* ]] || fail "changelog starts with: $latest"
    ;;
lintian)
    command -v lintian >/dev/null || skip "lintian is not installed"
    command -v dpkg-buildflags >/dev/null || skip "dpkg-buildflags is not installed"
    command -v cpack >/dev/null || skip "cpack is not installed"
    source=$(cd "$(dirname "$0")/.." && pwd)
    deb=$(bash "$source/scripts/package.sh" "$build/package" "$scratch/pkg" 2>"$scratch/package.log") ||
        { cat "$scratch/package.log" >&2; fail "scripts/package.sh failed"; }
    # Root is warned that lintian prefers not to run as root; only tags count.
    status=0
    report=$(lintian --pedantic --display-info --fail-on error,warning "$deb" 2>&1) || status=$?
    [ -z "$report" ] || echo "$report"
    if grep -qE '^[EW]: ' <<<"$report"; then
        fail "lintian reports errors or warnings"
    fi
    [ "$status" = 0 ] || fail "lintian ended with status $status"
    ;;
readme)
    for tool in git dpkg-buildflags dpkg-parsechangelog cpack; do
        command -v "$tool" >/dev/null || skip "$tool is not installed"
    done
    source=$(cd "$(dirname "$0")/.." && pwd)
    git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1 || skip "the sources are not a git work tree"
    # The command as the README's Installing section writes it.
    command=$(sed -n '/^## Installing/,/^## /p' "$source/README.md" | grep -m1 '^bash scripts/package.sh' |
              sed 's/ *#.*//')
    [ -n "$command" ] || fail "the README's Installing section names no scripts/package.sh command"
    copy_sources "$source" "$scratch/first/zarnupdate"
    for attempt in 1 2; do
        (cd "$scratch/first/zarnupdate" && bash -c "$command") >"$scratch/out" 2>"$scratch/err" ||
            { cat "$scratch/err" >&2; fail "'$command' failed (run $attempt)"; }
        [ ! -s "$scratch/err" ] || { cat "$scratch/err" >&2; fail "'$command' wrote to standard error (run $attempt)"; }
        deb=$(cat "$scratch/out")
        [ -f "$scratch/first/zarnupdate/$deb" ] || [ -f "$deb" ] ||
            fail "'$command' printed '$deb', which is no file (run $attempt)"
    done
    first=$(ls "$scratch"/first/zarnupdate/build-package/zarnupdate_*.deb)
    # Another copy in a folder of another name, started from elsewhere with
    # relative folders: the same package, byte for byte.
    copy_sources "$source" "$scratch/second/src"
    second=$(cd "$scratch/second" && bash src/scripts/package.sh build out 2>"$scratch/err") ||
        { cat "$scratch/err" >&2; fail "scripts/package.sh build out failed"; }
    [ "$second" = "$scratch/second/out/$(basename "$first")" ] || fail "relative folders: the package is $second"
    [ -d "$scratch/second/build" ] || fail "relative folders: no build folder where it was started"
    cmp "$first" "$second" || fail "two builds of the same sources differ"
    ;;
*)
    echo "usage: $0 prefix|manpage|package|lintian|readme BUILD_DIR" >&2
    exit 2
    ;;
esac
