#!/bin/sh
# make bench-timing: how punctual the link is at the 40 ms play-out margin,
# measured, not tested. Beside every figure, the machine's own: the wake-up
# latency of a real-time thread that the demo runs at the daemons' priority.
#
#   underruns  RUNS demos of SECONDS s, idle and under a load of 8 busy
#              loops, with and without real-time priority: underruns (the
#              machine's: those that fell in a stall the probe saw), the
#              link's p99 (capture tick to write-frame) and the probe's p99
#   flood      RUNS floods of 50,000 datagrams a second for SECONDS s, idle
#              and loaded: real frames lost
#   recovery   one 20-s demo per stall (either daemon or the capture
#              hardware stopped for 5 s, 70 spoofed frames): how long after
#              the stream resumes the latency is back within 10 ms of its
#              value before
#
# Usage: link_timing.sh BOARDSIM [underruns] [flood] [recovery]   (default: all)
# RUNS (default 3) and SECONDS (default 20) from the environment. Every
# process it starts, the busy loops included, ends with it.
set -u

# 8 busy loops at normal priority, each ending by itself after $1 seconds.
start_load() {
  for _ in 1 2 3 4 5 6 7 8; do
    timeout "$1" sh -c 'while :; do :; done' &
    loaders="$loaders $!"
  done
}

# In a network namespace of its own with only its loopback, as root, so
# that no other run holds the talkback ports; elsewhere on the machine's
# loopback.
isolated() {
  if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    "$@"
  fi
}

# The first number after a label in a report.
after() { sed -n "s/.*$1 \([0-9.]*\).*/\1/p" | head -1; }

load_avg() { cut -d' ' -f1 /proc/loadavg; }

underruns() {
  echo "## Underruns at the 40 ms margin ($runs runs of $seconds s each)"
  echo
  echo "| load of our own | priority | runs failed by the link | underruns (the machine's) | link p99, each run | probe p99 / max, each run | load at start |"
  echo "|---|---|---|---|---|---|---|"
  for load in none "8 busy loops"; do
    for prio in realtime normal; do
      failed=0 total=0 machine=0 p99s="" probes="" loads=""
      for i in $(seq "$runs"); do
        [ "$load" != none ] && start_load $((seconds + 15))
        loads="$loads $(load_avg)"
        flag=""
        [ "$prio" = normal ] && flag=--no-realtime
        isolated "$boardsim" demo --seconds "$seconds" --quiet $flag --out "$work/out.wav" >"$work/report" 2>&1
        rc=$?
        stop_load
        u=$(grep 'underruns' "$work/report" | after 'underruns')
        m=$(sed -n 's/^  machine \([0-9]*\) underruns* while.*/\1/p' "$work/report" | awk '{ n += $1 } END { print n + 0 }')
        total=$((total + ${u:-0}))
        machine=$((machine + m))
        # A run that failed for any reason but the machine's stalls.
        [ "$rc" -ne 0 ] && failed=$((failed + 1))
        p99s="$p99s $(grep 'capture tick to write-frame' "$work/report" | sed -n 's/.*p99 \([0-9.]*\) ms.*/\1/p')"
        probes="$probes $(grep 'woke late by' "$work/report" | sed -n 's/.*p99 \([0-9]*\) us, max \([0-9.]*\) ms.*/\1 us \/ \2 ms,/p')"
      done
      echo "| $load | $prio | $failed of $runs | $total ($machine of them the machine's) | ${p99s# } ms | ${probes# } | ${loads# } |"
    done
  done
  echo
}

flood() {
  echo "## Real frames lost at 50,000 datagrams a second ($runs runs of $seconds s each)"
  echo
  echo "| load of our own | lost, each run | rate reached, each run | load at start |"
  echo "|---|---|---|---|"
  for load in none "8 busy loops"; do
    lost="" rates="" loads=""
    for i in $(seq "$runs"); do
      [ "$load" != none ] && start_load $((seconds + 10))
      loads="$loads $(load_avg)"
      isolated "$boardsim" flood --rate 50000 --seconds "$seconds" >"$work/flood" 2>&1
      stop_load
      lost="$lost $(sed -n 's/.*real frames  sent [0-9]*, played [0-9]*, lost \([0-9]*\).*/\1/p' "$work/flood")"
      rates="$rates $(sed -n 's/.*flood datagrams (\([0-9]*\) a second.*/\1/p' "$work/flood")"
    done
    echo "| $load | ${lost# } | ${rates# } | ${loads# } |"
  done
  echo
}

# The pid of the daemon on board $1, from the board's process registry.
daemon_of() { ls "$1/sim/processes" 2>/dev/null | sed -n 's/^\([0-9]*\)-talkbackd$/\1/p' | head -1; }
# The Decoder's capture hardware: the process that maps its capture ring
# and is not the daemon.
capture_hw_of() {
  d=$(daemon_of "$1")
  for m in /proc/[0-9]*/maps; do
    p=${m#/proc/}; p=${p%/maps}
    [ "$p" = "$d" ] && continue
    grep -q "$1/sim/audio_capture" "$m" 2>/dev/null && { echo "$p"; return; }
  done
}

# 70 full-size datagrams from the peer's address (loopback) to the
# Encoder's port, each with a sequence number no capture makes.
spoof() {
  i=0
  while [ $i -lt 70 ]; do
    python3 -c 'import socket,sys; s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); n=0xF00000+int(sys.argv[1]); s.sendto(n.to_bytes(4,"big")+bytes([0xD5])*1540,("127.0.0.1",49500))' $i
    i=$((i + 1))
  done
}

# From the frame table: the latency (capture tick to play-out) before the
# stall, and how long after the stream resumed (the first write-frame after
# the longest gap, or the first spoofed frame) every frame's latency is back
# within 10 ms of it.
recovery_of() {
  resume=$(awk -F, 'NR > 1 && $6 != "lost" { n++; w[n]=$4; st[n]=$6 }
    END {
      resume = -1; gap = 0
      for (i = 2; i <= n; i++) if (st[i] == "injected" && resume < 0) resume = w[i]
      if (resume < 0) for (i = 2; i <= n; i++) if (st[i] == "played" && st[i-1] == "played" && w[i] - w[i-1] > gap) { gap = w[i] - w[i-1]; resume = w[i] }
      print resume
    }' "$1")
  base=$(awk -F, -v r="$resume" 'NR > 1 && $6 == "played" && $4 < r - 1000 { print $5 - $3 }' "$1" | sort -n |
    awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  awk -F, -v r="$resume" -v base="$base" 'NR > 1 && $6 == "played" && $4 >= r {
      d = $5 - $3 - base; if (d < 0) d = -d
      if (d > 10) back = -1; else if (back == "" || back < 0) back = $4 - r
      if ($5 - $3 > worst) worst = $5 - $3
    }
    END {
      if (back == "" || back < 0) printf "%.1f ms before | not back by the end | %.0f ms\n", base, worst
      else printf "%.1f ms before | %.2f s | %.0f ms\n", base, back / 1000, worst
    }' "$1"
}

recovery() {
  echo "## Recovery after a stall (one 20-s demo each, load $(load_avg) at the start)"
  echo
  echo "| stall at 6 s | player | latency | back within 10 ms after the stream resumed | worst latency after | underruns, dropped by the player, dropped late by the Encoder |"
  echo "|---|---|---|---|---|---|"
  for player in drop queue; do
  for kind in encoder decoder capture spoof; do
    rm -rf "$work/boards"
    isolated sh -c '
      "$1" demo --seconds 20 --quiet --player "$5" --keep "$2/boards" --out "$2/out.wav" --csv "$2/frames.csv" >"$2/report" 2>&1 &
      demo=$!
      sleep 6
      case "$3" in
        encoder) p=$(ls "$2/boards/encoder/sim/processes" | sed -n "s/^\([0-9]*\)-talkbackd$/\1/p") ;;
        decoder) p=$(ls "$2/boards/decoder/sim/processes" | sed -n "s/^\([0-9]*\)-talkbackd$/\1/p") ;;
        capture) p=$(sh "$4" --capture-hw-of "$2/boards/decoder") ;;
        spoof) p="" ;;
      esac
      if [ "$3" = spoof ]; then sh "$4" --spoof; else kill -STOP $p; sleep 5; kill -CONT $p; fi
      wait $demo' sh "$boardsim" "$work" "$kind" "$0" "$player"
    what=$(case $kind in encoder) echo "Encoder daemon stopped 5 s" ;; decoder) echo "Decoder daemon stopped 5 s" ;;
      capture) echo "capture hardware stopped 5 s" ;; spoof) echo "70 spoofed frames from the peer's address" ;; esac)
    u=$(grep 'underruns' "$work/report" | after 'underruns')
    dr=$(grep 'dropped by the player' "$work/report" | after 'dropped by the player')
    late=$(grep 'dropped late by the Encoder' "$work/report" | after 'dropped late by the Encoder')
    echo "| $what | $player | $(recovery_of "$work/frames.csv") | ${u:-?}, ${dr:-?}, ${late:-0} |"
  done
  done
  echo
}

# Helpers the recovery run calls back into, inside its namespace.
case "${1:-}" in
  --capture-hw-of) capture_hw_of "$2"; exit 0 ;;
  --spoof) spoof; exit 0 ;;
esac

boardsim=$1
shift
parts=${*:-underruns flood recovery}
runs=${RUNS:-3}
seconds=${SECONDS_EACH:-20}
work=$(mktemp -d /tmp/link-timing.XXXXXX)
loaders=""
stop_load() {
  for p in $loaders; do kill "$p" 2>/dev/null; done
  loaders=""
}
cleanup() {
  stop_load
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM


echo "link timing: $(nproc) cores, load average $(load_avg) at the start"
echo
for part in $parts; do
  case $part in
    underruns|flood|recovery) $part ;;
    *) echo "link_timing.sh: no part $part (underruns, flood, recovery)" >&2; exit 2 ;;
  esac
done
