#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into temporary prefixes with `cmake --install`, checks
# that install_manifest lists everything written, the `snowvane` command
# included, and that the README's uninstall (xargs -d '\n' rm -d < manifest)
# takes it all away again: files, links and the folders the install made,
# and nothing that was there before.
# The build's own components are installed by name, so the manifest goes to
# install_manifest_Unspecified.txt and the one a real install left stays.
# Usage: install-uninstall.sh BUILD_DIR
set -euo pipefail
build=$1
manifest=$build/install_manifest_Unspecified.txt
work=$(mktemp -d)
trap 'rm -rf "$work"; rm -f "$manifest"' EXIT
failures=0

fail() {
    echo "FAIL $case: $*"
    failures=$((failures + 1))
}

install_into() {
    cmake --install "$build" --prefix "$1" --component Unspecified >"$work/install.log" \
        || { cat "$work/install.log"; fail "cmake --install failed"; }
}

uninstall() {
    xargs -d '\n' rm -d <"$manifest" 2>"$work/uninstall.log" || true
}

# What a prefix holds, one path a line, as find lists it.
contents() {
    [ -e "$1" ] && find "$1" -mindepth 1 | sort
    return 0
}

check_installed() {
    local prefix=$1
    grep -qx "$prefix/bin/snowvane" "$manifest" || fail "the manifest does not list bin/snowvane"
    [ -x "$prefix/bin/snowvane" ] && [ "$(readlink -f "$prefix/bin/snowvane")" = "$prefix/libexec/snowvane/snowvane" ] \
        || fail "bin/snowvane does not start the installed executable"
    [ -s "$prefix/libexec/snowvane/GPL.txt" ] || fail "no GPL.txt beside the executable"
    grep -qx "$prefix/libexec/snowvane/snowvane-network.so" "$manifest" && [ -s "$prefix/libexec/snowvane/snowvane-network.so" ] \
        || fail "no network module beside the executable, listed in the manifest"
    # Everything the install wrote is listed, folders it made included.
    comm -23 <(contents "$prefix") <(sort "$manifest") | grep -vxFf "$work/before" >"$work/unlisted" || true
    [ -s "$work/unlisted" ] && fail "not in the manifest: $(tr '\n' ' ' <"$work/unlisted")"
    return 0
}

case="a fresh prefix, installed twice"
prefix=$work/fresh/prefix
: >"$work/before"
install_into "$prefix"
install_into "$prefix"
check_installed "$prefix"
uninstall
[ -s "$work/uninstall.log" ] && fail "the uninstall complained: $(cat "$work/uninstall.log")"
[ -e "$prefix" ] && fail "left behind: $(contents "$prefix" | tr '\n' ' ')"

case="a prefix with the usual folders already there"
prefix=$work/usual
mkdir -p "$prefix/bin" "$prefix/share/applications" "$prefix/share/man/man1" "$prefix/lib"
echo "someone else's" >"$prefix/share/applications/other.desktop"
contents "$prefix" >"$work/before"
install_into "$prefix"
check_installed "$prefix"
uninstall
[ -s "$work/uninstall.log" ] && fail "the uninstall complained: $(cat "$work/uninstall.log")"
[ "$(contents "$prefix")" = "$(cat "$work/before")" ] || fail "the prefix changed: $(contents "$prefix" | tr '\n' ' ')"

case="a file put into one of the program's folders since"
prefix=$work/added
: >"$work/before"
install_into "$prefix"
echo "a note" >"$prefix/share/doc/snowvane/notes.txt"
uninstall
grep -q "share/doc/snowvane': Directory not empty" "$work/uninstall.log" || fail "no word of the folder left"
expected=$(printf '%s\n' "$prefix/share" "$prefix/share/doc" "$prefix/share/doc/snowvane" \
    "$prefix/share/doc/snowvane/notes.txt")
[ "$(contents "$prefix")" = "$expected" ] || fail "left more than the note's folders: $(contents "$prefix" | tr '\n' ' ')"

[ "$failures" -eq 0 ] && echo "install and uninstall: all cases passed"
exit $((failures > 0))
