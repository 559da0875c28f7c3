#!/bin/sh
# make bench-pc-unit: a PC unit (boardsim unit on a sound card) against a
# simulated board on the file model, each in a network namespace of its
# own on a veth pair, SECONDS s each way, measured, not tested:
#
#   board -> PC   the board's Decoder captures the built-in test signal; the
#                 PC's Encoder plays it to the card: frames lost, underruns
#                 and drops, the card's underruns, and the delay from a
#                 frame's arrival to its sound (what the card path adds
#                 beyond the file model's margin)
#   PC -> board   the PC's Decoder captures from the card; the board's
#                 Encoder plays it into a file: frames lost, underruns
#
# The card is PulseAudio's null sink with a 1 kHz tone playing into it,
# captured from its monitor, run for the measurement in a directory of its
# own and reached through ALSA's pulse plugin: a card with a clock (the
# system's timer) on a machine without one, and the sound server a laptop's
# "default" device is. Needs root (network namespaces).
#
# Usage: pc_unit.sh BOARDSIM [SECONDS]   (default 60)
set -u
boardsim=$(realpath "$1")
seconds=${2:-60}
work=$(mktemp -d /tmp/pc-unit.XXXXXX)
tag=tbpc$$
pulse=""

cleanup() {
  [ -n "$pulse" ] && kill "$pulse" 2>/dev/null
  ip netns del "$tag-pc" 2>/dev/null
  ip netns del "$tag-bench" 2>/dev/null
  if [ -n "${KEEP:-}" ]; then echo "kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ "$(id -u)" != 0 ]; then
  echo "pc_unit.sh: network namespaces need root" >&2
  exit 2
fi

# The card.
mkdir -p "$work/pulse"
PULSE_RUNTIME_PATH="$work/pulse" HOME="$work/pulse" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  -L "module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" \
  -L "module-null-sink sink_name=speakers rate=48000" \
  -L "module-sine sink=speakers frequency=1000" >"$work/pulse.log" 2>&1 &
pulse=$!
for _ in $(seq 50); do [ -S "$work/pulse/native" ] && break; sleep 0.1; done
cat >"$work/asound.conf" <<EOF
pcm.card {
    type asym
    playback.pcm { type pulse server "unix:$work/pulse/native" device "speakers" }
    capture.pcm { type pulse server "unix:$work/pulse/native" device "speakers.monitor" }
}
EOF
export ALSA_CONFIG_PATH="$work/asound.conf"

# Two namespaces on a veth pair: the PC at $1, the bench board at $2.
network() {
  ip netns del "$tag-pc" 2>/dev/null
  ip netns del "$tag-bench" 2>/dev/null
  ip netns add "$tag-pc" && ip netns add "$tag-bench" &&
    ip link add "$tag-a" netns "$tag-pc" type veth peer name "$tag-b" netns "$tag-bench" &&
    ip -n "$tag-pc" addr add "$1/24" dev "$tag-a" && ip -n "$tag-bench" addr add "$2/24" dev "$tag-b" &&
    ip -n "$tag-pc" link set "$tag-a" up && ip -n "$tag-bench" link set "$tag-b" up &&
    ip -n "$tag-pc" link set lo up && ip -n "$tag-bench" link set lo up
}

stat_of() { sed -n "s/^$2 //p" "$1/sim/hw_stats"; }

# Sequence numbers missing between the first and the last played frame.
gaps() {
  awk '{ s = $2; if (NR > 1 && s > last + 1) lost += s - last - 1; last = s } END { print lost + 0 }' "$1/sim/hw_played"
}

echo "## A PC unit on a clocked card against a board, $seconds s each way (load $(cut -d' ' -f1 /proc/loadavg))"
echo

# board -> PC
network 192.168.0.162 192.168.0.161 || exit 1
"$boardsim" create "$work/dec" --role decoder >/dev/null
"$boardsim" create "$work/pc-enc" --role encoder >/dev/null
"$boardsim" env "$work/dec" set PEER_IP 192.168.0.162
"$boardsim" hw "$work/dec" --signal >"$work/dec-hw.log" 2>&1 &
dec_hw=$!
ip netns exec "$tag-bench" "$boardsim" daemon "$work/dec" >"$work/dec.log" 2>&1 &
dec=$!
ip netns exec "$tag-pc" "$boardsim" unit --role encoder --peer 192.168.0.161 --alsa card --board "$work/pc-enc" \
  --seconds "$seconds" >"$work/unit-enc.log" 2>&1
echo "board -> PC: $(tail -1 "$work/unit-enc.log" | sed 's/^boardsim unit: //')"
echo "  frames lost between the first and the last played: $(gaps "$work/pc-enc")"
echo "  from arrival to sound, the last / the longest: $(stat_of "$work/pc-enc" play_latency_ns | awk '{ printf "%.0f", $1 / 1e6 }') / $(stat_of "$work/pc-enc" play_latency_max_ns | awk '{ printf "%.0f", $1 / 1e6 }') ms (of it the file model's margin: 40 ms)"
kill "$dec" "$dec_hw" 2>/dev/null
wait "$dec" "$dec_hw" 2>/dev/null

# PC -> board
network 192.168.0.161 192.168.0.162 || exit 1
"$boardsim" create "$work/enc" --role encoder >/dev/null
"$boardsim" env "$work/enc" set PEER_IP 192.168.0.161
ip netns exec "$tag-bench" "$boardsim" daemon "$work/enc" >"$work/enc.log" 2>&1 &
enc=$!
"$boardsim" hw "$work/enc" --out "$work/enc.wav" >"$work/enc-hw.log" 2>&1 &
enc_hw=$!
ip netns exec "$tag-pc" "$boardsim" unit --role decoder --peer 192.168.0.162 --alsa card --seconds "$seconds" \
  >"$work/unit-dec.log" 2>&1
sleep 1   # the last frames reach the board's player
echo "PC -> board: $(tail -1 "$work/unit-dec.log" | sed 's/^boardsim unit: //')"
echo "  the board played $(stat_of "$work/enc" played) frames, $(stat_of "$work/enc" underruns) underruns, $(stat_of "$work/enc" player_dropped) dropped by the player; frames lost between the first and the last played: $(gaps "$work/enc")"
kill "$enc" "$enc_hw" 2>/dev/null
wait "$enc" "$enc_hw" 2>/dev/null
