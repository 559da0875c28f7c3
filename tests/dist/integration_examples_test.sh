#!/bin/sh
# The Buildroot package and the Yocto recipe in dist/ against the CMake
# install they build, as far as this machine can check them without either
# build system: the recipe's file lists are the installed files exactly (with
# Yocto's standard directories), the cache variables both pass exist in the
# project's cache, their versions are the project's, the licence checksum
# holds, and the Buildroot hooks name installed files and defined symbols.
# Usage: integration_examples_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1 source=$2
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
recipe=$(ls "$source"/dist/yocto/talkback_*.bb)
mk=$source/dist/buildroot/talkback/talkback.mk
config=$source/dist/buildroot/talkback/Config.in
cache=$build/CMakeCache.txt

DESTDIR=$dest/root cmake --install "$build" >"$dest/install.log" 2>&1 || { cat "$dest/install.log"; fail "cmake --install"; }
(cd "$dest/root" && find . -type f -o -type l | sed 's|^\.||' | LC_ALL=C sort) >"$dest/installed"

# The recipe's value of VAR: its quoted text, continuation lines joined.
value() { # variable
  awk -v var="$1" '
    index($0, var " = \"") == 1 || index($0, var " ?= \"") == 1 { on = 1; sub(/^[^"]*"/, "") }
    on { line = $0; sub(/\\$/, "", line); done = sub(/".*$/, "", line); text = text " " line; if (done) { on = 0 } }
    END { print text }' "$recipe"
}
# Yocto's standard directories (bitbake.conf), as the cmake class passes them.
expand() {
  sed -e 's|${sbindir}|/usr/sbin|g; s|${bindir}|/usr/bin|g; s|${sysconfdir}|/etc|g' \
      -e 's|${systemd_system_unitdir}|/usr/lib/systemd/system|g; s|${datadir}|/usr/share|g' \
      -e 's|${mandir}|/usr/share/man|g; s|${docdir}|/usr/share/doc|g'
}
{ value 'FILES:${PN}'; value 'FILES:${PN}-doc'; } | tr ' ' '\n' | grep . | expand | LC_ALL=C sort >"$dest/listed"
grep -q '\${' "$dest/listed" && fail "the recipe names a directory this test does not know: $(grep '\${' "$dest/listed")"
[ -z "$(LC_ALL=C sort "$dest/listed" | uniq -d)" ] || fail "the recipe lists a file twice"
diff "$dest/listed" "$dest/installed" >"$dest/diff" \
  || fail "the recipe's FILES differ from the install (< recipe, > installed):
$(cat "$dest/diff")"
for f in $(value 'CONFFILES:${PN}' | expand); do
  grep -qx "$f" "$dest/listed" || fail "conffile $f is not in FILES"
done
unit=$(value 'SYSTEMD_SERVICE:${PN}' | tr -d ' ')
[ -f "$dest/root/usr/lib/systemd/system/$unit" ] || fail "SYSTEMD_SERVICE $unit is not installed"
init=$(sed -n 's/^INITSCRIPT_NAME = "\(.*\)"$/\1/p' "$recipe")
[ -x "$dest/root/etc/init.d/$init" ] || fail "INITSCRIPT_NAME $init is not an installed init script"

# The cache variables the examples pass are the project's own.
for var in $({ value EXTRA_OECMAKE; cat "$mk"; } | grep -o -- '-D[A-Za-z_]*=' | sed 's/^-D//; s/=$//'); do
  grep -q "^$var:" "$cache" || fail "$var (passed by the examples) is not in the CMake cache"
done
[ "$(value EXTRA_OECMAKE | grep -o -- '-D[A-Z_]*' | wc -l)" -ge 3 ] || fail "the recipe's options were not read"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$cache")
[ "$(basename "$recipe")" = "talkback_$version.bb" ] || fail "the recipe $(basename "$recipe") is not version $version"
grep -qx "TALKBACK_VERSION = $version" "$mk" || fail "talkback.mk is not version $version"

sum=$(sed -n 's/^LIC_FILES_CHKSUM = "file:\/\/\([^;]*\);md5=\([0-9a-f]*\)"$/\1 \2/p' "$recipe")
set -- $sum
[ $# -eq 2 ] && [ "$(md5sum <"$source/$1" | cut -d' ' -f1)" = "$2" ] || fail "LIC_FILES_CHKSUM does not hold: $sum"
# Yocto: a licence that is not one of the common ones names its own text,
# and the source revision is pinned (AUTOREV with a fixed version needs the
# network when the recipe is parsed, and builds whatever the branch holds).
license=$(sed -n 's/^LICENSE = "\(.*\)"$/\1/p' "$recipe")
case $license in
  MIT|BSD-*|GPL-*|LGPL-*|Apache-*|MPL-*|ISC|Zlib|CLOSED) ;;
  *) text=$(sed -n "s/^NO_GENERIC_LICENSE\[$license\] = \"\(.*\)\"\$/\1/p" "$recipe")
     [ -n "$text" ] && [ -f "$source/$text" ] || fail "LICENSE $license needs NO_GENERIC_LICENSE[$license] naming its text" ;;
esac
srcrev=$(sed -n 's/^SRCREV = "\(.*\)"$/\1/p' "$recipe")
printf '%s\n' "$srcrev" | grep -Eqx '[0-9a-f]{40}' || fail "SRCREV is not a pinned revision: $srcrev"
grep -q '^SRCREV.*AUTOREV' "$recipe" && fail "the recipe fetches AUTOREV"
# Buildroot fetches TALKBACK_VERSION as a git tag: the release step makes it.
grep -q '^release-tag:' "$source/Makefile" || fail "no make release-tag to make the tag $version the examples fetch"
license_file=$(sed -n 's/^TALKBACK_LICENSE_FILES = //p' "$mk")
[ -f "$source/$license_file" ] || fail "TALKBACK_LICENSE_FILES $license_file is missing"

# Buildroot: the hooks move files the install made; the symbols are defined.
grep -q 'etc/init.d/talkbackd ' "$mk" && [ -x "$dest/root/etc/init.d/talkbackd" ] || fail "the init hook's script"
for sym in $(grep -o 'BR2_PACKAGE_TALKBACK[A-Z_]*' "$mk" | sort -u); do
  grep -q "^config $sym\$" "$config" || fail "$sym is used by talkback.mk but not defined in Config.in"
done
grep -q '^\$(eval \$(cmake-package))$' "$mk" || fail "talkback.mk is not a cmake-package"
echo "Buildroot and Yocto examples: ok"
