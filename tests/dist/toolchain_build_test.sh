#!/bin/sh
# An embedded build system's cross build: its own toolchain file (written
# here, not ours), a sysroot, no emulator on PATH and no test sources. It
# configures with no more than that, builds everything that is built by
# default, runs no program it built, and installs the board's programs, the
# pages and the stock files. The programs are inspected, never run.
# Usage: toolchain_build_test.sh SOURCE_DIR
set -eu
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cross=/usr/powerpc-linux-gnu
command -v powerpc-linux-gnu-g++ >/dev/null || fail "powerpc-linux-gnu-g++ is missing (make test installs it)"

# A sysroot as embedded build systems lay it out: usr/include, usr/lib, lib.
mkdir -p "$work/sysroot/usr"
ln -s "$cross/include" "$work/sysroot/usr/include"
ln -s "$cross/lib" "$work/sysroot/usr/lib"
ln -s "$cross/lib" "$work/sysroot/lib"
cat >"$work/board.cmake" <<EOF2
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)
set(CMAKE_SYSROOT $work/sysroot)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF2

# PATH: the machine's programs, less every emulator.
mkdir "$work/bin"
for dir in /usr/local/bin /usr/bin /bin; do
  for f in "$dir"/*; do
    name=${f##*/}
    case $name in qemu-*) continue ;; esac
    [ -e "$work/bin/$name" ] || ln -s "$f" "$work/bin/$name"
  done
done
export PATH=$work/bin
! command -v qemu-ppc-static >/dev/null || fail "an emulator is still on PATH"

build=$work/build
# No build type, as README gives it: which must not mean no optimisation.
cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$work/board.cmake" -DCMAKE_INSTALL_PREFIX=/usr \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }
grep -Eq '^CMAKE_BUILD_TYPE:STRING=RelWithDebInfo$' "$build/CMakeCache.txt" \
  || fail "no build type given does not build RelWithDebInfo: $(grep '^CMAKE_BUILD_TYPE' "$build/CMakeCache.txt")"
grep -q 'building RelWithDebInfo' "$work/configure.log" || fail "the configure does not say which build type it took"
# The simulator is not built for the board: the configure says nothing of it.
if grep -n 'boardsim\|libasound' "$work/configure.log"; then fail "the configure speaks of the simulator it does not build"; fi
grep -Eq '^BUILD_TESTING:BOOL=OFF$' "$build/CMakeCache.txt" || fail "the tests are not off without an emulator"
if grep -Eq '^CMAKE_CROSSCOMPILING_EMULATOR:[A-Z]*=.+' "$build/CMakeCache.txt"; then fail "an emulator was found"; fi
[ ! -d "$build/googletest" ] || fail "the build took the test sources in"
# Every command the build runs is in its verbose log: none starts a program it built.
cmake --build "$build" -j 2 --verbose >"$work/build.log" 2>&1 || { tail -40 "$work/build.log"; fail "build"; }
grep -q -- "--sysroot=$work/sysroot" "$work/build.log" || fail "the build does not compile against the sysroot"
ran=$(grep -E "$build/(talkbackd|boardenv|boardctl|boardmaint|boardsim|man_pages)( |\$)" "$work/build.log" || true)
[ -z "$ran" ] || fail "the build runs a program it built: $ran"
grep -q qemu "$work/build.log" && fail "the build names an emulator"
# Optimised and hardened as a distribution builds: -O2, fortified libc
# calls, a stack protector, relro and immediate binding.
for flag in ' -O2 ' ' -D_FORTIFY_SOURCE=2 ' ' -fstack-protector-strong ' '-z,relro' '-z,now'; do
  grep -q -- "$flag" "$work/build.log" || fail "the build does not use $flag"
done
for prog in talkbackd boardenv boardctl boardmaint; do
  [ -f "$build/$prog" ] || fail "$prog was not built"
done
[ ! -e "$build/boardsim" ] || fail "the simulator was built for the board"

DESTDIR=$work/root cmake --install "$build" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
for f in usr/sbin/talkbackd usr/bin/boardenv usr/bin/boardctl usr/bin/boardmaint etc/default.env etc/fw_env.config \
         etc/env_backup.config usr/share/man/man8/talkbackd.8.gz usr/lib/systemd/system/talkbackd.service; do
  [ -f "$work/root/$f" ] || fail "$f is not installed"
done
powerpc-linux-gnu-readelf -h "$work/root/usr/sbin/talkbackd" | grep -q 'Machine:[[:space:]]*PowerPC$' \
  || fail "talkbackd is not a PowerPC program"
cmp -s "$work/root/etc/default.env" "$source/dist/stock/default.env.decoder" || fail "/etc/default.env"
for prog in usr/sbin/talkbackd usr/bin/boardenv; do
  elf=$work/root/$prog
  powerpc-linux-gnu-readelf -lW "$elf" | grep -q GNU_RELRO || fail "$prog has no relro segment"
  powerpc-linux-gnu-readelf -dW "$elf" | grep -Eq '\((BIND_NOW|FLAGS)\).*NOW' || fail "$prog is not bound at start-up"
  syms=$(powerpc-linux-gnu-readelf --dyn-syms -W "$elf")
  printf '%s\n' "$syms" | grep -q ' __stack_chk_fail' || fail "$prog has no stack protector"
  printf '%s\n' "$syms" | grep -Eq ' __[a-z]+_chk' || fail "$prog calls no fortified function"
  # No path of the checkout or the build is left in a program.
  if grep -aq -e "$source" -e "$build" "$elf"; then fail "$prog holds the build's paths"; fi
done

# A build type the integrator gives is kept.
cmake -S "$source" -B "$work/release" -DCMAKE_TOOLCHAIN_FILE="$work/board.cmake" -DCMAKE_BUILD_TYPE=Release \
  >"$work/release.log" 2>&1 || { cat "$work/release.log"; fail "configure with Release"; }
grep -Eq '^CMAKE_BUILD_TYPE:STRING=Release$' "$work/release/CMakeCache.txt" || fail "a given build type was not kept"
echo "toolchain-file build without an emulator: ok"
