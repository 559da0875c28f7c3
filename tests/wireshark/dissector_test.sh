#!/bin/sh
# Runs tshark with the talkback dissector over a capture made here: three
# datagrams from 127.0.0.1 to 127.0.0.1, written as a hex dump and turned
# into a capture by text2pcap (UDP/IPv4 headers added), and checks the
# fields it decodes. tshark missing is a failure: `make test` installs it.
# Usage: dissector_test.sh SOURCE_DIR
set -eu
plugin=$1/tools/wireshark/talkback.lua
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in tshark text2pcap mergecap; do
  command -v $tool >/dev/null || fail "$tool is missing (make test installs tshark)"
done

# A hex dump of one datagram, 16 bytes a line: header bytes, codes, tail.
# codes: "ramp" for j % 256, or one hex byte repeated.
dump() { # header(8 hex digits) codes count tail(8 hex digits)
  awk -v h="$1" -v codes="$2" -v n="$3" -v t="$4" 'BEGIN {
    k = 0
    for (i = 0; i < 4; i++) b[k++] = substr(h, 2 * i + 1, 2)
    for (j = 0; j < n; j++) b[k++] = (codes == "ramp") ? sprintf("%02x", j % 256) : codes
    for (i = 0; i < length(t) / 2; i++) b[k++] = substr(t, 2 * i + 1, 2)
    for (o = 0; o < k; o += 16) {
      line = sprintf("%06x", o)
      for (i = o; i < o + 16 && i < k; i++) line = line " " b[i]
      print line
    }
  }'
}
dump 0102a0b3 ramp 1536 deadbeef >"$work/unicast.txt"
dump 00000007 d5 1536 00000000 >"$work/multicast.txt"
dump fffffffe 55 4 "" >"$work/runt.txt"
text2pcap -q -4 127.0.0.1,127.0.0.1 -u 40000,49500 "$work/unicast.txt" "$work/1.pcap"
text2pcap -q -4 127.0.0.1,127.0.0.1 -u 40000,49501 "$work/multicast.txt" "$work/2.pcap"
text2pcap -q -4 127.0.0.1,127.0.0.1 -u 40000,49500 "$work/runt.txt" "$work/3.pcap"
mergecap -a -w "$work/all.pcap" "$work/1.pcap" "$work/2.pcap" "$work/3.pcap"

ts() { tshark -n -X lua_script:"$plugin" -r "$work/all.pcap" "$@" 2>"$work/tshark.err" || { cat "$work/tshark.err"; fail "tshark $*"; }; }

fields=$(ts -T fields -E separator=' ' -e udp.dstport -e udp.length -e talkback.seq -e talkback.peak -e talkback.tail)
expected="49500 1552 16949427 32256 deadbeef
49501 1552 7 8 00000000
49500 16 4294967294 8 "
[ "$fields" = "$expected" ] || fail "decoded fields:
$fields
expected:
$expected"

codes=$(ts -T fields -e talkback.alaw)
ramp=$(awk 'BEGIN { for (j = 0; j < 1536; j++) printf "%02x", j % 256 }')
silence=$(awk 'BEGIN { for (j = 0; j < 1536; j++) printf "d5" }')
[ "$(echo "$codes" | sed -n 1p)" = "$ramp" ] || fail "the first frame's codes"
[ "$(echo "$codes" | sed -n 2p)" = "$silence" ] || fail "the second frame's codes"
[ "$(echo "$codes" | sed -n 3p)" = 55555555 ] || fail "the runt's codes"

ts -T fields -e _ws.expert.message >"$work/experts"
[ "$(sed -n 3p "$work/experts")" = "Not a talkback datagram: 8 bytes, not 1544" ] || fail "no error for the runt: $(cat "$work/experts")"
[ -z "$(sed -n 1,2p "$work/experts" | tr -d '\n')" ] || fail "errors on whole frames: $(cat "$work/experts")"

# Every code with its linear value (G.711 A-law), on request.
ts -o talkback.show_samples:TRUE -V -Y 'talkback.seq == 16949427' >"$work/verbose"
for line in "Sample 0: 0x00 = -5504" "Sample 42: 0x2a = -32256" "Sample 213: 0xd5 = 8" \
            "Sample 85: 0x55 = -8" "Sample 1535: 0xff = 848" "Sample 128: 0x80 = 5504"; do
  grep -Fq "$line" "$work/verbose" || fail "no \"$line\" in the sample list"
done
[ "$(grep -c 'Sample [0-9]*: 0x' "$work/verbose")" -eq 1536 ] || fail "not 1536 samples listed"
ts -Y talkback -T fields -e frame.number | tr '\n' ' ' | grep -qx '1 2 3 ' || fail "filter talkback"

# A capture with a short snap length (editcap -s: Ethernet, IPv4 and UDP
# headers are 42 bytes): the datagram is whole on the wire, as its UDP header
# says, so it is not malformed; the capture is marked as cut short, and what
# it holds is decoded. A runt stays malformed, cut short or not.
for tool in editcap; do command -v $tool >/dev/null || fail "$tool is missing (make test installs tshark)"; done
editcap -s 100 "$work/1.pcap" "$work/s1.pcap"
editcap -s 44 "$work/2.pcap" "$work/s2.pcap"
editcap -s 48 "$work/3.pcap" "$work/s3.pcap"
mergecap -a -w "$work/short.pcap" "$work/s1.pcap" "$work/s2.pcap" "$work/s3.pcap"
tss() { tshark -n -X lua_script:"$plugin" -r "$work/short.pcap" "$@" 2>"$work/tshark.err" || { cat "$work/tshark.err"; fail "tshark $*"; }; }
fields=$(tss -T fields -E separator=' ' -e frame.cap_len -e udp.length -e talkback.seq -e talkback.peak)
expected="100 1552 16949427 32256
44 1552  
48 16 4294967294 8"
[ "$fields" = "$expected" ] || fail "decoded fields of the short capture:
$fields
expected:
$expected"
tss -T fields -E aggregator='|' -e _ws.expert.message >"$work/short-experts"
expected="Capture cut short: 58 of 1544 bytes captured
Capture cut short: 2 of 1544 bytes captured
Not a talkback datagram: 8 bytes, not 1544|Capture cut short: 6 of 8 bytes captured"
[ "$(cat "$work/short-experts")" = "$expected" ] || fail "expert items of the short capture:
$(cat "$work/short-experts")
expected:
$expected"
malformed=$(tss -Y '_ws.malformed || talkback.length' -T fields -e frame.number | tr '\n' ' ')
[ "$malformed" = "3 " ] || fail "malformed are frames $malformed, not the runt (3) alone"
info=$(tss -T fields -e _ws.col.Info)
echo "$info" | sed -n 1p | grep -qx 'Talkback frame 16949427 (capture cut short: 58 of 1544 bytes)' \
  || fail "the info of a frame cut short: $(echo "$info" | sed -n 1p)"
echo "$info" | sed -n 2p | grep -qx 'Talkback frame (capture cut short: 2 of 1544 bytes)' \
  || fail "the info of a frame cut before its header: $(echo "$info" | sed -n 2p)"
echo "talkback dissector: ok"
