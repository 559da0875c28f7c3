#!/bin/sh
# The installed systemd unit: `systemd-analyze verify` on a simulated root
# (the installed tree, with the build machine's stock systemd units beside
# ours for the targets it names), so the daemon it starts is the installed
# one; and the offline security report, whose overall exposure must be 4.0
# or lower while the daemon keeps what it needs (/dev/mem, its audio node,
# the board's devices, real-time scheduling). No service is started.
# Usage: unit_test.sh BUILD_DIR
set -eu
build=$1
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (make test installs systemd)"

DESTDIR=$dest cmake --install "$build" >"$dest/install.log" 2>&1 || { cat "$dest/install.log"; fail "cmake --install"; }
unit=$(find "$dest" -name talkbackd.service -type f)
[ -n "$unit" ] && [ "$(echo "$unit" | wc -l)" -eq 1 ] || fail "not one talkbackd.service installed: $unit"
# systemd reads units from /usr/lib/systemd/system: the simulated root takes
# the build machine's stock ones there, and ours wherever it was installed.
mkdir -p "$dest/usr/lib/systemd/system"
cp -rn /usr/lib/systemd/system/. "$dest/usr/lib/systemd/system/"
[ "$unit" = "$dest/usr/lib/systemd/system/talkbackd.service" ] || cp "$unit" "$dest/usr/lib/systemd/system/"

# Documentation=man:talkbackd(8) must name an installed page.
MANPATH=$(dirname "$(find "$dest" -name talkbackd.8.gz)")/.. \
  systemd-analyze verify --root="$dest" talkbackd.service >"$dest/verify.log" 2>&1 \
  || { cat "$dest/verify.log"; fail "systemd-analyze verify"; }
# The same unit with its daemon missing must fail: verify looks in the root.
exec_start=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$dest/usr/lib/systemd/system/talkbackd.service")
[ -x "$dest$exec_start" ] || fail "ExecStart=$exec_start is not in the installed tree"
mv "$dest$exec_start" "$dest$exec_start.away"
if systemd-analyze verify --man=no --root="$dest" talkbackd.service >/dev/null 2>&1; then
  fail "verify passes without the daemon: it does not look at the simulated root"
fi
mv "$dest$exec_start.away" "$dest$exec_start"

systemd-analyze security --offline=true --no-pager --root="$dest" talkbackd.service >"$dest/security" 2>&1 \
  || { cat "$dest/security"; fail "systemd-analyze security"; }
score=$(sed -n 's/.*Overall exposure level for talkbackd.service: \([0-9.]*\).*/\1/p' "$dest/security")
[ -n "$score" ] || { cat "$dest/security"; fail "no exposure level in the report"; }
awk -v s="$score" 'BEGIN { exit !(s <= 4.0) }' || { cat "$dest/security"; fail "exposure $score is above 4.0"; }

# What the daemon needs stays open: the report lists it as exposed.
needed() { # pattern what
  grep -E "^✗ $1 " "$dest/security" >/dev/null || fail "the unit takes away $2"
}
needed 'CapabilityBoundingSet=~CAP_SYS_RAWIO' "raw I/O (/dev/mem)"
needed 'CapabilityBoundingSet=~CAP_MKNOD' "making the audio node"
needed 'CapabilityBoundingSet=~CAP_NET_ADMIN' "the Encoder's forced receive buffer"
needed 'CapabilityBoundingSet=~CAP_SYS_\(NICE\|RESOURCE\)' "real-time priorities"
needed 'RestrictRealtime=' "real-time scheduling"
needed 'PrivateDevices=' "the board's devices"
needed 'DeviceAllow=[[:space:]]+Service has no device ACL' "the board's devices (a device list)"
needed 'RestrictAddressFamilies=~AF_\(INET\|INET6\)' "UDP sockets"
grep -E '^✓ NoNewPrivileges=' "$dest/security" >/dev/null || fail "NoNewPrivileges is off"
grep -E '^✓ SystemCallFilter=~@resources' "$dest/security" >/dev/null \
  && fail "the system call filter takes away the scheduler calls (@resources)"
grep -q '^Documentation=man:talkbackd(8)$' "$dest/usr/lib/systemd/system/talkbackd.service" \
  || fail "Documentation= does not name the manual page"
# The audio paths at real-time priority, as the init script gives them.
grep -q '^CPUSchedulingPolicy=fifo$' "$dest/usr/lib/systemd/system/talkbackd.service" \
  && grep -q '^CPUSchedulingPriority=50$' "$dest/usr/lib/systemd/system/talkbackd.service" \
  || fail "the unit does not run the daemon at SCHED_FIFO 50"
echo "unit: verified on the installed tree; exposure $score"
