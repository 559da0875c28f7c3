#!/bin/sh
# Makes the board build's .deb (cpack, as `make package` does) in a temporary
# directory and checks it with dpkg-deb (architecture, contents, the
# configuration files) and lintian (no error).
# Usage: package_test.sh BUILD_DIR
set -eu
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in dpkg-deb lintian; do
  command -v $tool >/dev/null || fail "$tool is missing (make test installs it)"
done

(cd "$build" && cpack -G DEB -B "$out") >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; fail cpack; }
set -- "$out"/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "cpack made no single .deb: $*"
deb=$1
[ "$(basename "$deb")" = "talkback_$(dpkg-deb -f "$deb" Version)_powerpc.deb" ] || fail "file name $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Architecture)" = powerpc ] || fail "architecture is $(dpkg-deb -f "$deb" Architecture)"
[ "$(dpkg-deb -f "$deb" Package)" = talkback ] || fail "package name"

listing=$(dpkg-deb -c "$deb")
files=$(echo "$listing" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort)
for f in ./etc/default.env ./etc/env_backup.config ./etc/fw_env.config ./etc/init.d/talkbackd \
         ./usr/sbin/talkbackd ./usr/bin/boardenv ./usr/bin/boardctl ./usr/bin/boardmaint \
         ./usr/lib/systemd/system/talkbackd.service ./usr/share/doc/talkback/copyright \
         ./usr/share/man/man8/talkbackd.8.gz ./usr/share/man/man8/boardenv.8.gz \
         ./usr/share/man/man8/boardctl.8.gz ./usr/share/man/man8/boardmaint.8.gz; do
  echo "$files" | grep -qx "$f" || fail "$f is not in the package"
done
echo "$listing" | grep -q '^-rwxr-xr-x root/root .* \./usr/sbin/talkbackd$' || fail "talkbackd is not root's executable"

dpkg-deb -e "$deb" "$out/control"
conffiles=$(LC_ALL=C sort "$out/control/conffiles")
expected="/etc/default.env
/etc/env_backup.config
/etc/fw_env.config
/etc/init.d/talkbackd"
[ "$conffiles" = "$expected" ] || fail "conffiles are:
$conffiles"

lintian --fail-on error "$deb" >"$out/lintian.log" 2>&1 \
  || { cat "$out/lintian.log"; fail "lintian reports errors"; }
cat "$out/lintian.log"
# Every program has its page.
if grep -E 'no-manual-page|manpage' "$out/lintian.log"; then fail "lintian finds fault with the manual pages"; fi
# The programs are hardened as a distribution's are: lintian's pedantic run
# finds no fortify, stack protector, relro or bind-now missing.
lintian --pedantic --display-info "$deb" >"$out/pedantic.log" 2>&1 || true
if grep -E 'hardening-' "$out/pedantic.log"; then fail "lintian finds the programs unhardened"; fi
echo "package $(basename "$deb"): ok"
