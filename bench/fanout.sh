#!/bin/sh
# One talker, many listeners: for each count of Encoders, one fan-out run
# (network namespaces on a bridge, multicast; root) on CPUS only, with the
# frames lost, the underruns, the play-out p99, the Decoder daemon's CPU,
# each Encoder daemon's, all the run's processes', and the machine's
# wake-up probe. The CPU figures come from the processes' CPU clocks.
#
#   sh bench/fanout.sh BOARDSIM [SECONDS]
#
# COUNTS (space-separated) and CPUS (a taskset list) narrow or widen it.
set -eu
boardsim=$1
seconds=${2:-60}
counts=${COUNTS:-1 4 16 32 64}
cpus=${CPUS:-0,1}
work=$(mktemp -d /tmp/bench-fanout.XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

field() { sed -n "s/.*$1 \([0-9.]*\).*/\1/p" | head -1; }

echo "fan-out benchmark: $seconds s a run on CPUs $cpus of the machine's $(nproc), load average $(cut -d' ' -f1 /proc/loadavg) at the start"
echo
echo "| Encoders | load at start | frames lost | underruns | play-out p99 | Decoder daemon CPU | Encoder daemon CPU, mean / most | all processes and the bridge CPU | of which the bridge | machine woke late p99 / max | set-up and removal | result |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
for n in $counts; do
  load=$(cut -d' ' -f1 /proc/loadavg)
  start=$(date +%s.%N)
  status=0
  taskset -c "$cpus" "$boardsim" demo --netns --multicast --encoders "$n" --seconds "$seconds" --quiet \
    --out "$work/out.wav" >"$work/report" 2>&1 || status=$?
  took=$(echo "$(date +%s.%N) - $start - $seconds" | bc)
  r=$work/report
  lost=$(grep '^  summary' "$r" | field 'lost')
  underruns=$(grep '^  summary' "$r" | field 'underruns')
  p99=$(grep 'capture tick to play-out, all Encoders' "$r" | field 'p99')
  dec=$(grep 'by the CPU clocks' "$r" | field 'Decoder daemon')
  encMean=$(grep 'by the CPU clocks' "$r" | sed -n 's/.*Encoder daemons \([0-9.]*\) s each.*/\1/p')
  encMost=$(grep 'by the CPU clocks' "$r" | sed -n 's/.*average, \([0-9.]*\) s the most.*/\1/p')
  all=$(grep 'by the CPU clocks' "$r" | sed -n 's/.*; all processes.* \([0-9.]*\) s$/\1/p')
  bridge=$(grep "the bridge's copies" "$r" | sed -n 's/.*(its kernel thread) \([0-9.]*\) s.*/\1/p')
  wake=$(grep '^  machine  a thread waking' "$r" | sed -n 's/.*p99 \([0-9]*\) us, max \([0-9.]*\) ms.*/\1 us \/ \2 ms/p')
  result=$(sed -n 's/^  result   //p' "$r" | head -1)
  [ -n "$result" ] || result="failed ($status)"
  echo "| $n | $load | ${lost:--} | ${underruns:--} | ${p99:--} ms | ${dec:--} s/s | ${encMean:--} / ${encMost:--} s/s | ${all:--} s/s | ${bridge:--} s/s | ${wake:--} | $(printf '%.1f' "$took") s | $result |"
  if [ "$status" != 0 ]; then
    echo
    tail -40 "$r"
  fi
done
