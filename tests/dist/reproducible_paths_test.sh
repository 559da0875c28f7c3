#!/bin/sh
# Two checkouts of one tree at different paths make the same package: each
# copy's `make package` steps (the package preset, the board's targets,
# cpack) give the same .deb, build IDs of the programs included. On a
# difference it names the files that differ.
# Usage: reproducible_paths_test.sh SOURCE_DIR
set -eu
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v powerpc-linux-gnu-g++ >/dev/null || fail "powerpc-linux-gnu-g++ is missing (make test installs it)"
unset SOURCE_DATE_EPOCH

# The working tree as it is (its build trees and git data left out), with
# its file times: outside a git tree the package takes the changelog's.
copy() { # destination
  mkdir -p "$1"
  tar -C "$source" --exclude=./build --exclude=./.git -cf - . | tar -C "$1" -xf -
}
package() { # source copy
  (cd "$1" && cmake --preset package && cmake --build --preset package -j 4 --target \
     talkbackd boardenv boardctl boardmaint deb_changelog manual_pages && cd build/package && cpack -G DEB) \
    >"$1.log" 2>&1 || { tail -40 "$1.log"; fail "package in $1"; }
  set -- "$1"/build/package/*.deb
  [ -f "$1" ] || fail "cpack made no .deb"
  echo "$1"
}
copy "$work/a/talkback"
copy "$work/another/checkout/of/talkback-1.0.0"
first=$(package "$work/a/talkback")
second=$(package "$work/another/checkout/of/talkback-1.0.0")
if ! cmp -s "$first" "$second"; then
  mkdir "$work/x1" "$work/x2"
  dpkg-deb -x "$first" "$work/x1" && dpkg-deb -x "$second" "$work/x2"
  differ=$(cd "$work/x1" && find . -type f | while read -r f; do cmp -s "$f" "$work/x2/$f" || echo "$f"; done)
  fail "the packages of two checkouts at different paths differ: ${differ:-the control data}"
fi
for prog in usr/sbin/talkbackd usr/bin/boardenv usr/bin/boardctl usr/bin/boardmaint; do
  dpkg-deb --fsys-tarfile "$first" | tar -xO "./$prog" >"$work/prog"
  if grep -aq -e "$work/a/talkback" "$work/prog"; then fail "$prog holds the checkout's path"; fi
done
echo "package $(basename "$first"): the same at two paths"
