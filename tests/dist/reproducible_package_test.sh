#!/bin/sh
# Two packages of one tree are the same bytes: cpack twice (as `make package`
# runs it), a second apart and with the sources' file times moved between,
# without SOURCE_DATE_EPOCH (the last commit's time is taken) and with it.
# The version is the project's, in the package, the changelog and --version.
# Usage: reproducible_package_test.sh BUILD_DIR SOURCE_DIR BOARDSIM [EMULATOR]
set -eu
build=$1 source=$2 boardsim=$3 emulator=${4:-}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset SOURCE_DATE_EPOCH

pack() { # directory
  (cd "$build" && cpack -G DEB -B "$1") >"$1.log" 2>&1 || { cat "$1.log"; fail cpack; }
  set -- "$1"/*.deb
  [ -f "$1" ] || fail "cpack made no .deb"
  echo "$1"
}
first=$(pack "$out/1")
sleep 1
touch "$source/dist/copyright" "$source/dist/stock/fw_env.config"
second=$(pack "$out/2")
cmp "$first" "$second" || fail "two packages of one tree differ"

# The file times are the last commit's (when the tree is a git tree).
if epoch=$(git -C "$source" log -1 --format=%ct 2>/dev/null); then
  stamp=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M')
  times=$(TZ=UTC dpkg-deb -c "$first" | awk '{ print $4 " " $5 }' | sort -u)
  [ "$times" = "$stamp" ] || fail "file times in the package: $times, not the last commit's $stamp"
fi
SOURCE_DATE_EPOCH=86400 pack "$out/3" >/dev/null
SOURCE_DATE_EPOCH=86400 pack "$out/4" >/dev/null
cmp "$out"/3/*.deb "$out"/4/*.deb || fail "two packages with one SOURCE_DATE_EPOCH differ"
[ "$(TZ=UTC dpkg-deb -c "$out"/3/*.deb | awk '{ print $4 }' | sort -u)" = 1970-01-02 ] \
  || fail "SOURCE_DATE_EPOCH is not the package's file time"

# One version: the project's.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in the cache"
[ "$(dpkg-deb -f "$first" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$first" Version), not $version"
head -1 "$source/dist/changelog" | grep -q "^talkback ($version) " || fail "the changelog's newest entry is not $version"
[ "$($emulator "$boardsim" --version)" = "boardsim (talkback) $version" ] || fail "boardsim --version: $($emulator "$boardsim" --version)"
strings "$build/talkbackd" | grep -qx "$version" || fail "talkbackd does not carry the version $version"
echo "package $(basename "$first"): reproducible, version $version"
