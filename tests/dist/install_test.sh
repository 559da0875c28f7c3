#!/bin/sh
# Installs the board build into a temporary DESTDIR and checks the tree, and
# that each program is a 32-bit big-endian PowerPC executable that needs
# nothing but the board's libc (and its C++ runtime), with no run path and
# no path of the build machine. The programs are inspected, never run.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1 source=$2
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$dest cmake --install "$build" >"$dest.log" 2>&1 || { cat "$dest.log"; rm -f "$dest.log"; fail "cmake --install"; }
rm -f "$dest.log"

expected="./etc/default.env
./etc/env_backup.config
./etc/fw_env.config
./etc/init.d/talkbackd
./usr/bin/boardctl
./usr/bin/boardenv
./usr/bin/boardmaint
./usr/lib/systemd/system/talkbackd.service
./usr/sbin/talkbackd
./usr/share/doc/talkback/changelog.gz
./usr/share/doc/talkback/copyright
./usr/share/man/man8/boardctl.8.gz
./usr/share/man/man8/boardenv.8.gz
./usr/share/man/man8/boardmaint.8.gz
./usr/share/man/man8/talkbackd.8.gz
./usr/share/talkback/default.env.decoder
./usr/share/talkback/default.env.encoder"
actual=$(cd "$dest" && find . -type f | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "installed tree differs:
$(printf '%s\n' "$expected" >"$dest.e"; printf '%s\n' "$actual" | diff "$dest.e" - ; rm -f "$dest.e")"

for p in usr/sbin/talkbackd usr/bin/boardenv usr/bin/boardctl usr/bin/boardmaint etc/init.d/talkbackd; do
  [ -x "$dest/$p" ] || fail "$p is not executable"
done

readelf=readelf
command -v powerpc-linux-gnu-readelf >/dev/null && readelf=powerpc-linux-gnu-readelf
for p in usr/sbin/talkbackd usr/bin/boardenv usr/bin/boardctl usr/bin/boardmaint; do
  f=$dest/$p
  h=$($readelf -h "$f")
  echo "$h" | grep -q 'Class:[[:space:]]*ELF32' || fail "$p is not 32-bit"
  echo "$h" | grep -q "Data:.*big endian" || fail "$p is not big-endian"
  echo "$h" | grep -q 'Machine:[[:space:]]*PowerPC$' || fail "$p is not 32-bit PowerPC"
  echo "$h" | grep -Eq 'Type:[[:space:]]*(EXEC|DYN)' || fail "$p is not an executable"
  $readelf -l "$f" | grep -q 'Requesting program interpreter: /lib/ld.so.1' || fail "$p lacks the board's loader"
  needed=$($readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | LC_ALL=C sort | tr '\n' ' ')
  for lib in $needed; do
    case $lib in
      libc.so.6|libm.so.6|libstdc++.so.6|libgcc_s.so.1|libpthread.so.0|ld.so.1) ;;
      *) fail "$p needs $lib, which is not the board's libc" ;;
    esac
  done
  echo "$needed" | grep -q 'libc.so.6' || fail "$p is not linked against libc: $needed"
  ! $readelf -d "$f" | grep -Eq '\((RPATH|RUNPATH)\)' || fail "$p carries a run path"
  # Paths in the program's data (debug sections aside) must not name this machine.
  if $readelf -p .rodata "$f" 2>/dev/null | grep -Fq "$build"; then fail "$p names the build directory"; fi
done

# The unit forbids writable code (MemoryDenyWriteExecute=yes): the daemon must
# use the secure PLT, not the old writable, executable one of 32-bit PowerPC.
$readelf -d "$dest/usr/sbin/talkbackd" | grep -q '(PPC_GOT)' || fail "talkbackd uses the old BSS PLT"

grep -q '^/dev/mtd[0-9]' "$dest/etc/fw_env.config" || fail "fw_env.config names no flash device"
grep -q '^/dev/mtd[0-9]' "$dest/etc/env_backup.config" || fail "env_backup.config names no flash device"
for img in etc/default.env usr/share/talkback/default.env.decoder usr/share/talkback/default.env.encoder; do
  [ "$(wc -c <"$dest/$img")" -eq 8192 ] || fail "$img is not an 8192-byte settings image"
done
cmp -s "$dest/etc/default.env" "$dest/usr/share/talkback/default.env.decoder" || fail "/etc/default.env is not the Decoder's stock image"
tr '\0' '\n' <"$dest/etc/default.env" | grep -qx 'hostname=decoder' || fail "default.env lacks hostname=decoder"
tr '\0' '\n' <"$dest/usr/share/talkback/default.env.encoder" | grep -qx 'PEER_IP=192.168.0.162' || fail "the Encoder's image lacks its peer"
grep -q '^ExecStart=/usr/sbin/talkbackd$' "$dest/usr/lib/systemd/system/talkbackd.service" || fail "unit does not start /usr/sbin/talkbackd"
grep -q '^Restart=on-failure$' "$dest/usr/lib/systemd/system/talkbackd.service" || fail "unit does not restart on failure"
if grep -rIlF "$source" "$dest" >/dev/null; then fail "an installed text file names the source directory"; fi
grep -q '^DAEMON=/usr/sbin/talkbackd$' "$dest/etc/init.d/talkbackd" || fail "init script does not start /usr/sbin/talkbackd"

# The prefix of the install is the one the unit and the init script name;
# the configuration directory follows GNUInstallDirs (/etc only for /usr).
# The init script and the unit go where init and systemd look, whatever the
# prefix: /etc/init.d, and a unit directory systemd reads.
for case in "/opt/tb /etc/opt/tb /etc/systemd/system" "/usr/local /usr/local/etc /usr/local/lib/systemd/system"; do
  set -- $case
  prefix=$1 etc=$2 unitdir=$3
  other=$(mktemp -d)
  DESTDIR=$other cmake --install "$build" --prefix "$prefix" >"$other.log" 2>&1 \
    || { cat "$other.log"; rm -rf "$other" "$other.log"; fail "cmake --install --prefix $prefix"; }
  grep -q "the board's programs read" "$other.log" || fail "no warning that the programs read /etc ($prefix)"
  rm -f "$other.log"
  [ -x "$other$prefix/sbin/talkbackd" ] || fail "no $prefix/sbin/talkbackd"
  unit=$other$unitdir/talkbackd.service init=$other/etc/init.d/talkbackd
  [ -f "$unit" ] || fail "prefix $prefix: no unit in $unitdir: $(cd "$other" && find . -name '*.service')"
  [ -x "$init" ] || fail "prefix $prefix: no /etc/init.d/talkbackd: $(cd "$other" && find . -path '*init.d*')"
  grep -qx "ExecStart=$prefix/sbin/talkbackd" "$unit" || fail "the unit of prefix $prefix: $(grep ExecStart "$unit")"
  grep -qx "DAEMON=$prefix/sbin/talkbackd" "$init" || fail "the init script of prefix $prefix"
  grep -qF "DEFAULTS=\${TALKBACKD_DEFAULTS:-$etc/default/talkbackd}" "$init" \
    || fail "the init script's defaults file of prefix $prefix"
  [ "$(find "$other" -name talkbackd.service | wc -l)" -eq 1 ] && [ "$(find "$other" -path '*init.d/*' | wc -l)" -eq 1 ] \
    || fail "prefix $prefix: the unit or init script installed twice"
  for f in default.env fw_env.config env_backup.config; do
    [ -f "$other$etc/$f" ] || fail "no $etc/$f for prefix $prefix"
  done
  if grep -rIl '/usr/sbin' "$other" >/dev/null; then fail "prefix $prefix: a file still names /usr/sbin"; fi
  [ ! -e "$other/etc/default.env" ] || fail "prefix $prefix installs into /etc"
  rm -rf "$other"
done
echo "install tree and programs: ok"
