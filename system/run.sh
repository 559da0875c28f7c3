#!/bin/sh
# The system test: the board's programs on a real 32-bit big-endian PowerPC
# kernel in qemu's mac99 machine (make test-system).
#   system/run.sh [one|link|tests]...     (default: one link)
#     one    one machine: the settings tools on its disk, the flash on the
#            kernel's MTD partitions, device nodes, eth0, real-time priority,
#            the daemon's start, and a reboot that the machine comes back from
#     link   two machines on a socket network on 127.0.0.1: a Decoder and
#            an Encoder, 60 s unicast and 60 s multicast, every frame checked
#     tests  the ppc preset's test programs, inside one machine
# Each machine runs under a hard time limit and ends by itself; the last
# line says PASS or FAIL. The kernel is built once per configuration and
# kept in ${XDG_CACHE_HOME:-$HOME/.cache}/talkback-system.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-2}
[ "$jobs" -le 6 ] || jobs=6
parts=${*:-one link}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/talkback-system
work=$(mktemp -d "${TMPDIR:-/tmp}/talkback-system.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
started=$(date +%s)
say() { echo "test-system: $*"; }

vmlinux=$(sh "$src/system/kernel.sh" "$jobs")
say "kernel ready after $(( $(date +%s) - started )) s"

# The programs: the ppc preset (static), the board's programs on the kernel backend.
build=$src/build/ppc
cmake --preset ppc >/dev/null
targets=system_programs
case " $parts " in *" tests "*) targets="all system_programs" ;; esac
cmake --build --preset ppc -j "$jobs" --target $targets >"$work/build.log" 2>&1 || { tail -40 "$work/build.log"; exit 1; }
say "programs built after $(( $(date +%s) - started )) s"

# The initramfs: init, the programs, the plans. The test programs start the
# simulator at its build path, under the emulator they were built for: both
# paths exist in the machine (the emulator's a stand-in that runs its
# arguments).
emulator=$(sed -n 's/^TB_QEMU_PPC:[A-Z]*=//p' "$build/CMakeCache.txt")
initramfs() {   # DIR: the tree; writes DIR.cpio
    root=$1
    mkdir -p "$root/bin" "$root/system" "$root/persist" "$root/etc" "$root/var/lib"
    cp "$build/system/bin/init" "$root/init"
    for p in talkbackd boardenv boardctl boardmaint mtd_probe link_check; do cp "$build/system/bin/$p" "$root/bin/"; done
    cp "$build/boardsim" "$root/bin/boardsim"
    mkdir -p "$root$(dirname "$build/boardsim")" "$root$(dirname "$emulator")"
    ln -sf /bin/boardsim "$root$build/boardsim"
    cp "$build/system/bin/exec_shim" "$root$emulator"
    cp "$src"/system/plan.* "$root/system/"
    # The test programs' plan: each program whole, from the machine's disk.
    echo "# The ppc preset's test programs, run by the machine's kernel." >"$root/system/plan.tests"
    for t in "$build"/tests/*_test; do
        [ -x "$t" ] && echo "0 900 ${t##*/} /persist/tests/${t##*/} --gtest_color=no" >>"$root/system/plan.tests"
    done
    powerpc-linux-gnu-strip "$root/init" "$root"/bin/* "$root$emulator" 2>/dev/null || true
    (cd "$root" && find . | cpio -o -H newc --quiet) >"$root.cpio"
}
# A machine's disk: ext2 with the board's /etc (the stock device tables and
# the role's stock settings image), and the test programs when asked for.
disk() {   # DIR ROLE [TESTS]: writes DIR.img
    d=$1
    mkdir -p "$d/etc"
    cp "$src/dist/stock/fw_env.config" "$d/etc/fw_env.config"
    cp "$src/dist/env_backup.config" "$d/etc/env_backup.config"
    cp "$src/dist/stock/default.env.$2" "$d/etc/default.env"
    if [ "${3:-}" = tests ]; then
        mkdir -p "$d/tests"
        for t in "$build"/tests/*_test; do cp "$t" "$d/tests/"; done
        powerpc-linux-gnu-strip "$d"/tests/* 2>/dev/null || true
        size=$(( $(du -sm "$d" | cut -f1) + 64 ))
    else
        size=32
    fi
    mke2fs -q -t ext2 -d "$d" -F "$d.img" "${size}M" >/dev/null
}
# The board's flash: one RAM device, cut as the board's partitions are.
mtdparts='mtdparts="mtdram test device:64k(spare),1024k(mirror),64k(settings)"'

# Runs one machine: NAME PLAN IP DISK NETDEV SECONDS; its console in
# $work/NAME.log. Its MAC address ends in the address's last number.
machine() {
    name=$1 plan=$2 ip=$3 img=$4 netdev=$5 limit=$6
    mac=$(printf '02:00:00:00:%02d:%02d' $(( ${ip##*.} / 100 )) $(( ${ip##*.} % 100 )))
    timeout --kill-after=10 "$limit" qemu-system-ppc -M mac99 -m 512 -nographic -net none \
        -kernel "$vmlinux" -initrd "$work/root.cpio" \
        -append "console=ttyPZ0 quiet tb.plan=$plan tb.ip=$ip $mtdparts" \
        -drive "file=$img,format=raw,media=disk" \
        -netdev "$netdev" -device virtio-net-pci,netdev=n0,mac=$mac \
        </dev/null >"$work/$name.log" 2>&1 || true
}
result() {   # NAME: prints the machine's last line, 0 when it passed
    line=$(grep -a '^talkback-system: ' "$work/$1.log" | tail -1 || true)
    [ -n "$line" ] || line="talkback-system: FAIL no result line (the machine stopped or hung)"
    echo "$1: ${line#talkback-system: }"
    case $line in *": PASS "*) return 0 ;; *) return 1 ;; esac
}

initramfs "$work/root"
# Free ports on 127.0.0.1 for the machines' sockets.
port=$(( 20000 + $$ % 20000 ))
failed=""
for part in $parts; do
    t0=$(date +%s)
    case $part in
    one)
        disk "$work/one" decoder
        machine one one 192.168.0.162 "$work/one.img" "socket,id=n0,listen=127.0.0.1:$port" 300
        cat "$work/one.log"
        result one || failed="$failed one"
        ;;
    tests)
        disk "$work/tests" decoder tests
        machine tests tests 192.168.0.162 "$work/tests.img" "socket,id=n0,listen=127.0.0.1:$port" 1500
        cat "$work/tests.log"
        result tests || failed="$failed tests"
        ;;
    link)
        for cast in ${LINK_CASTS:-unicast multicast}; do
            disk "$work/enc-$cast" encoder
            disk "$work/dec-$cast" decoder
            machine "encoder-$cast" "encoder-$cast" 192.168.0.161 "$work/enc-$cast.img" \
                "socket,id=n0,listen=127.0.0.1:$port" 240 &
            enc=$!
            sleep 1
            machine "decoder-$cast" "decoder-$cast" 192.168.0.162 "$work/dec-$cast.img" \
                "socket,id=n0,connect=127.0.0.1:$port" 240
            wait $enc
            port=$((port + 1))
            for m in "encoder-$cast" "decoder-$cast"; do
                sed "s/^/$m| /" "$work/$m.log"
            done
            result "decoder-$cast" || failed="$failed decoder-$cast"
            result "encoder-$cast" || failed="$failed encoder-$cast"
        done
        ;;
    *) say "unknown part $part (one, link, tests)"; exit 2 ;;
    esac
    say "$part took $(( $(date +%s) - t0 )) s"
    port=$((port + 1))
done
total=$(( $(date +%s) - started ))
if [ -z "$failed" ]; then
    say "PASS ($parts) in $total s"
else
    say "FAIL:$failed ($parts) in $total s"
    exit 1
fi
