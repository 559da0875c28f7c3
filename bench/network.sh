#!/bin/sh
# The link over a modelled network: for each network profile, player and
# capture clock drift, one demo run across network namespaces (root), with
# the frames lost, the underruns, the frames dropped (by the Encoder as too
# late, by the player as stale) and repeated, the play-out delay (median, p99, max) and
# the median delay in the first and the last minute of the run.
#
#   sh bench/network.sh BOARDSIM [SECONDS [DRIFT_SECONDS]]
#
# PROFILES, PLAYERS and DRIFTS (space-separated) narrow the table.
set -eu
boardsim=$1
seconds=${2:-60}
drift_seconds=${3:-300}
profiles=${PROFILES:-lan wifi bad-wifi}
players=${PLAYERS:-queue drop}
drifts=${DRIFTS:-0 100 -100 1000 -1000}
work=$(mktemp -d /tmp/bench-network.XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

after() { sed -n "s/.*$1 \([0-9.]*\).*/\1/p" | head -1; }

# The median of play-out minus capture tick over the played rows of the
# frame table whose capture tick lies in [from, to) ms.
median_between() {
  awk -F, -v from="$2" -v to="$3" 'NR > 1 && $6 == "played" && $3 >= from && $3 < to { print $5 - $3 }' "$1" |
    sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "%.1f", v[int((NR + 1) / 2)]; else printf "-" }'
}

echo "network benchmark: $(nproc) cores, load average $(cut -d' ' -f1 /proc/loadavg) at the start"
echo
echo "| network | player | drift ppm | seconds | lost | underruns | dropped late by the Encoder | dropped by the player | repeated | delay median / p99 / max ms | first minute | last minute | machine woke late p99 / max |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
for profile in $profiles; do
  for player in $players; do
    for drift in $drifts; do
      s=$seconds
      [ "$drift" = 0 ] || s=$drift_seconds
      "$boardsim" demo --netns --network "$profile" --player "$player" --drift-ppm "$drift" --seconds "$s" --quiet \
        --out "$work/out.wav" --csv "$work/frames.csv" >"$work/report" 2>&1 || true
      r=$work/report
      lost=$(grep -o 'lost [0-9]*' "$r" | head -1 | after lost)
      under=$(grep 'underruns' "$r" | head -1 | after 'underruns')
      late=$(grep 'dropped late by the Encoder' "$r" | after 'dropped late by the Encoder')
      player_dropped=$(grep 'dropped by the player' "$r" | after 'dropped by the player')
      repeated=$(grep -o 'repeated [0-9]*' "$r" | head -1 | after repeated)
      med=$(grep 'capture tick to play-out' "$r" | after 'median')
      p99=$(grep 'capture tick to play-out' "$r" | after 'p99')
      max=$(grep 'capture tick to play-out' "$r" | after 'max')
      woke=$(sed -n 's/.*woke late by: median [^,]*, p99 \([^,]*\), max \([^;]*\);.*/\1 \/ \2/p' "$r" | head -1)
      end_ms=$(awk "BEGIN { print $s * 1000 }")
      first=$(median_between "$work/frames.csv" 0 60000)
      last=$(median_between "$work/frames.csv" $((end_ms - 60000)) "$end_ms")
      echo "| $profile | $player | $drift | $s | ${lost:-?} | ${under:-?} | ${late:-0} | ${player_dropped:-?} | ${repeated:-?} | ${med:-?} / ${p99:-?} / ${max:-?} | $first | $last | ${woke:-?} |"
    done
  done
done
