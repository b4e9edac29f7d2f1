#!/usr/bin/env bash
# Checks what the build installs and packages, from outside:
#   install_check.sh prefix  BUILD_DIR   cmake --install into a fresh prefix
#   install_check.sh manpage BUILD_DIR   the installed page renders without warnings
#   install_check.sh package BUILD_DIR   cpack -G DEB and the package's metadata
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

case "$check" in
prefix)
    install_into "$scratch/p"
    files=$(cd "$scratch/p" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
    [ "$files" = "./bin/zarnupdate ./share/man/man1/zarnupdate.1 " ] ||
        fail "installed files: $files"
    [ -x "$scratch/p/bin/zarnupdate" ] || fail "bin/zarnupdate is not executable"
    version=$("$scratch/p/bin/zarnupdate" --version | head -n 1)
    [[ "$version" == "zarnupdate (ZARN Update Tool) "[0-9]* ]] || fail "--version: $version"
    page=$scratch/p/share/man/man1/zarnupdate.1
    grep -q "^\.TH ZARNUPDATE 1 .*zarnupdate ${version##* }" "$page" ||
        fail "the page's title line does not name version ${version##* }"
    # Every option the tool documents is in the manual page.
    for option in $("$scratch/p/bin/zarnupdate" --help | grep -oE -- '--[a-z]+' | sort -u); do
        grep -qF -- "${option//-/\\-}" "$page" || fail "manual page lacks $option"
    done
    ;;
manpage)
    command -v groff >/dev/null || skip "groff is not installed"
    install_into "$scratch/p"
    page=$scratch/p/share/man/man1/zarnupdate.1
    warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed: $warnings"
    [ -z "$warnings" ] || fail "groff warnings: $warnings"
    if command -v man >/dev/null; then
        warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l failed: $warnings"
        [ -z "$warnings" ] || fail "man -l warnings: $warnings"
    fi
    text=$(groff -man -Tutf8 -P-cbou "$page" 2>/dev/null)
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS PROMPTS FILES "EXIT STATUS" EXAMPLES; do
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
    [ "$contents" = "./usr/bin/zarnupdate ./usr/share/man/man1/zarnupdate.1 " ] ||
        fail "package contents: $contents"
    # The packaged tool runs.
    dpkg-deb --extract "$deb" "$scratch/x"
    "$scratch/x/usr/bin/zarnupdate" --version >/dev/null || fail "the packaged tool does not run"
    ;;
*)
    echo "usage: $0 prefix|manpage|package BUILD_DIR" >&2
    exit 2
    ;;
esac
