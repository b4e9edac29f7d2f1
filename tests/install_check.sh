#!/usr/bin/env bash
# Checks what the build installs and packages, from outside:
#   install_check.sh prefix  BUILD_DIR   cmake --install into a fresh prefix
#   install_check.sh manpage BUILD_DIR   the installed page renders without warnings
#   install_check.sh package BUILD_DIR   cpack -G DEB and the package's metadata
#   install_check.sh lintian BUILD_DIR   the release package (scripts/package.sh,
#                                        built in BUILD_DIR/package) passes
#                                        lintian --pedantic without an error or warning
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
INSTALLED_FILES="share/bash-completion/completions/zarnupdate share/doc/zarnupdate/README.md \
share/doc/zarnupdate/changelog.gz share/doc/zarnupdate/copyright share/man/man1/zarnupdate.1.gz"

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
*)
    echo "usage: $0 prefix|manpage|package|lintian BUILD_DIR" >&2
    exit 2
    ;;
esac
