#!/bin/sh
# The daemons against GStreamer's RTP pipeline over the same modelled
# network (peer_bench --network, root): for each profile and each system,
# the smallest play-out margin of a list that the system holds with no
# glitch beyond the network's own losses over a run of SECONDS.
#
#   sh bench/network_peer.sh PEER_BENCH BOARDSIM [SECONDS]
#
# PROFILES, MARGINS (ascending, ms), SEED, SYSTEMS and PLAYER narrow or
# change the search. The largest margin is run first: when it glitches, no
# smaller one is tried; else the list is halved until the smallest
# glitch-free margin is found (glitches are taken to fall as the margin
# grows); when it glitches, the daemons' default 40 ms is run too, for the
# table. At most 1 + log2(margins) runs a profile and system, each bounded
# by timeout, the whole by MAX_MINUTES (default 40).
set -eu
peer_bench=$1
boardsim=$2
seconds=${3:-30}
profiles=${PROFILES:-lan wifi bad-wifi}
margins=${MARGINS:-20 40 60 80 120 160 200 300}
seed=${SEED:-1}
systems=${SYSTEMS:-talkbackd gstreamer}
player=${PLAYER:-queue}
reference=40
max_minutes=${MAX_MINUTES:-40}
if [ "$(id -u)" != 0 ]; then
  echo "network_peer.sh: peer_bench --network makes network namespaces, which needs root" >&2
  exit 2
fi
work=$(mktemp -d /tmp/bench-network-peer.XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
deadline=$(($(date +%s) + max_minutes * 60))

# One run: the result line of peer_bench (key value pairs), or nothing.
run() { # profile system margin
  if [ "$(date +%s)" -ge "$deadline" ]; then
    echo "network_peer.sh: stopped: past MAX_MINUTES=$max_minutes" >&2
    exit 1
  fi
  out=$work/$1-$2-$3.log
  timeout $((seconds + 180)) "$peer_bench" --boardsim "$boardsim" --network "$1" --seed "$seed" --seconds "$seconds" \
    --margin-ms "$3" --player "$player" --only "$2" >"$out" 2>&1 || true
  result=$(grep "^result $2 " "$out" || true)
  probe=$(sed -n 's/^machine: .* woke late by median \([0-9.]*\) us, p99 \([0-9.]*\) us, max \([0-9.]*\) ms.*/\1 us \/ \2 us \/ \3 ms/p' "$out")
  if [ -z "$result" ]; then
    echo "network_peer.sh: $2 over $1 at $3 ms gave no result; its output:" >&2
    cat "$out" >&2
    exit 1
  fi
  field() { echo "$result" | awk -v k="$1" '{ for (i = 1; i < NF; ++i) if ($i == k) print $(i + 1) }'; }
  free=$(field glitch-free)
  echo "| $1 | $2 | $3 | $(field lost-by-network) | $(field never-played) | $(field underruns) | $(field dropped-late) | $(field repeated) ($(field stood-in)) | $(field glitches) | $(field delay-median) / $(field delay-p99) / $(field delay-max) | $(field handout-median) / $(field handout-p99) / $(field handout-max) | $probe | $free |" >>"$work/rows"
  summary_row="$(field never-played) / $(field underruns) / $(field dropped-late) / $(field repeated) ($(field stood-in)) / $(field glitches) | $(field delay-median) / $(field delay-p99) / $(field delay-max)"
  [ "$free" = yes ]
}

echo "network_peer.sh: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start, $seconds-s runs, seed $seed, the Encoder's $player player"
: >"$work/rows"
: >"$work/summary"
for profile in $profiles; do
  for system in $systems; do
    set -- $margins
    count=$#
    largest=$(eval echo "\${$count}")
    if ! run "$profile" "$system" "$largest"; then
      echo "| $profile | $system | none up to $largest ms | $summary_row (at $largest ms) |" >>"$work/summary"
      # The daemons' default margin beside it, when it is in the list.
      case " $margins " in *" $reference "*) [ "$reference" = "$largest" ] || run "$profile" "$system" "$reference" || true ;; esac
      continue
    fi
    best=$largest
    best_row=$summary_row
    lo=1
    hi=$count   # margins[hi] holds; find the smallest index that holds
    while [ "$lo" -lt "$hi" ]; do
      mid=$(((lo + hi) / 2))
      m=$(eval echo "\${$mid}")
      if run "$profile" "$system" "$m"; then
        hi=$mid
        best=$m
        best_row=$summary_row
      else
        lo=$((mid + 1))
      fi
    done
    echo "| $profile | $system | $best ms | $best_row |" >>"$work/summary"
  done
done

echo
echo "Every run (lost by the network; never played; underruns; dropped as late; repeated, of them in a lost frame's slot; glitches beyond the network's losses; capture to play-out and to hand-out, ms; the machine's 1-ms wake-up lateness, median / p99 / max):"
echo
echo "| network | system | margin ms | lost by the network | never played | underruns | dropped late | repeated (stood in) | glitches | play-out median / p99 / max ms | hand-out median / p99 / max ms | wake-up median / p99 / max | no glitch |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
cat "$work/rows"
echo
echo "The smallest margin of ($margins) ms held with no glitch beyond the network's own losses:"
echo
echo "| network | system | smallest margin | never played / underruns / dropped late / repeated (stood in) / glitches | play-out median / p99 / max ms |"
echo "|---|---|---|---|---|"
cat "$work/summary"
echo
echo "network_peer.sh: load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
