#!/bin/sh
# Builds the system test's PowerPC kernel once per configuration and prints
# the path of its vmlinux. The kernel is Debian's linux-source-6.1, configured
# as pmac32_defconfig plus system/kernel.config; the build and its result live
# in the cache (outside the checkout), keyed by a hash of the fragment, the
# kernel source's version and the cross compiler's version, so an unchanged
# configuration is never built twice.
#   usage: system/kernel.sh [JOBS]     progress on stderr, the vmlinux path on stdout
set -eu
here=$(cd "$(dirname "$0")" && pwd)
jobs=${1:-2}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/talkback-system
tarball=/usr/src/linux-source-6.1.tar.xz
cross=powerpc-linux-gnu-
[ -f "$tarball" ] || { echo "kernel.sh: $tarball missing (apt-get install linux-source-6.1)" >&2; exit 1; }
srcver=$(dpkg-query -W -f '${Version}' linux-source-6.1)
ccver=$(${cross}gcc -dumpfullversion)
key=$( { cat "$here/kernel.config"; echo "$srcver"; echo "$ccver"; } | sha256sum | cut -c1-16)
out=$cache/kernel-$key
if [ -f "$out/vmlinux" ]; then
    echo "kernel.sh: cached kernel $out/vmlinux" >&2
    echo "$out/vmlinux"
    exit 0
fi
mkdir -p "$cache"
src=$cache/linux-source-$srcver
if [ ! -f "$src/.unpacked" ]; then
    echo "kernel.sh: unpacking $tarball" >&2
    rm -rf "$src" "$src.tmp" && mkdir -p "$src.tmp"
    tar -xJf "$tarball" -C "$src.tmp" --strip-components=1
    touch "$src.tmp/.unpacked" && mv "$src.tmp" "$src"
fi
build=$cache/build-$key
mkdir -p "$build"
km() { make -s -C "$src" O="$build" ARCH=powerpc CROSS_COMPILE=$cross "$@"; }
km pmac32_defconfig >/dev/null
"$src/scripts/kconfig/merge_config.sh" -m -O "$build" "$build/.config" "$here/kernel.config" >/dev/null
km olddefconfig >/dev/null
# Every line of the fragment must have held: one the kernel dropped (a
# dependency missing) would leave the test running on another kernel.
bad=0
for line in $(grep '^CONFIG_' "$here/kernel.config"); do
    grep -qx "$line" "$build/.config" || { echo "kernel.sh: $line did not hold" >&2; bad=1; }
done
for name in $(sed -n 's/^# \(CONFIG_[A-Z0-9_]*\) is not set$/\1/p' "$here/kernel.config"); do
    if grep -q "^$name=" "$build/.config"; then echo "kernel.sh: $name is still set" >&2; bad=1; fi
done
[ $bad = 0 ] || exit 1
echo "kernel.sh: building vmlinux with -j$jobs in $build (about 14 minutes on two cores)" >&2
start=$(date +%s)
km -j"$jobs" vmlinux >&2
mkdir -p "$out.tmp"
cp "$build/vmlinux" "$build/.config" "$out.tmp/"
rm -rf "$out" && mv "$out.tmp" "$out"
echo "kernel.sh: built in $(( $(date +%s) - start )) s: $out/vmlinux" >&2
echo "$out/vmlinux"
