#!/bin/sh
# The manual pages in dist/man are what man_pages makes from the tools'
# tables today (else: `make man`), man reads them without a warning, and
# README's settings reference is the settings table's.
# Usage: man_pages_test.sh SOURCE_DIR MAN_PAGES [EMULATOR]
set -eu
source=$1 maker=$2 emulator=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

$emulator "$maker" "$work" || fail "man_pages $work"
for page in talkbackd.8 boardenv.8 boardctl.8 boardmaint.8; do
  [ -f "$work/$page" ] || fail "man_pages made no $page"
  cmp -s "$work/$page" "$source/dist/man/$page" \
    || fail "dist/man/$page is not the tables' page (make man writes it afresh):
$(diff "$source/dist/man/$page" "$work/$page" | head -20)"
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$work/$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns about $page: $warnings"
done
[ "$(ls "$work" | wc -l)" -eq 4 ] || fail "man_pages made more than the four pages: $(ls "$work")"

# Each page carries its tool's rows and the version.
grep -q '^\\fBflash\\-from\\-file\\fR$' "$work/boardenv.8" || fail "boardenv.8 lacks the flash-from-file row"
grep -q '^\\fBdefaults\\fR$' "$work/boardmaint.8" || fail "boardmaint.8 lacks the defaults row"
grep -q '^\\fBi2c\\fR \\fIread CHIP REG LEN' "$work/boardctl.8" || fail "boardctl.8 lacks the i2c row"
grep -q '^\\fB\\-\\-version\\fR$' "$work/talkbackd.8" || fail "talkbackd.8 lacks --version"
grep -q '^\.TH talkbackd 8 "" "talkback [0-9][0-9.]*"' "$work/talkbackd.8" || fail "talkbackd.8 has no version"
for setting in PEER_IP MULTICAST_TTL; do
  grep -q "^\.B $setting\$" "$work/talkbackd.8" || fail "talkbackd.8 does not describe $setting"
done
grep -q '^\.SH FIRST BOOT$' "$work/boardmaint.8" || fail "boardmaint.8 does not say what a first boot needs"

# Every page has its exit statuses and examples, and names the other pages,
# never itself, under SEE ALSO.
for name in talkbackd boardenv boardctl boardmaint; do
  page=$work/$name.8
  for section in 'EXIT STATUS' EXAMPLES 'SEE ALSO'; do
    grep -q "^\.SH $section\$" "$page" || fail "$name.8 has no $section section"
  done
  see_also=$(sed -n '/^\.SH SEE ALSO$/,/^\.SH/p' "$page")
  case "$see_also" in *"$name(8)"*) fail "$name.8 lists itself under SEE ALSO: $see_also" ;; esac
  for other in talkbackd boardenv boardctl boardmaint; do
    [ "$other" = "$name" ] || case "$see_also" in *"$other(8)"*) ;; *) fail "$name.8 does not name $other(8)" ;; esac
  done
done
# The daemon's start-up failures end it with status 1 (as the init script
# and the unit expect), and its page names the files that run it.
status=$(sed -n '/^\.SH EXIT STATUS$/,/^\.SH/p' "$work/talkbackd.8")
printf '%s\n' "$status" | grep -A1 '^\.B 1$' | grep -q 'start\\-up failed' \
  || fail "talkbackd.8 does not give status 1 for a failed start-up: $status"
grep -q 'status 0 without' "$work/talkbackd.8" && fail "talkbackd.8 still says a failed start-up ends with status 0"
for file in /etc/init.d/talkbackd /etc/default/talkbackd /usr/lib/systemd/system/talkbackd.service \
            /var/run/app_env.lock; do
  sed -n '/^\.SH FILES$/,/^\.SH/p' "$work/talkbackd.8" | grep -qx "\.B $file" \
    || fail "talkbackd.8's FILES do not name $file"
done

$emulator "$maker" --settings >"$work/settings.md" || fail "man_pages --settings"
[ "$(wc -l <"$work/settings.md")" -gt 10 ] || fail "the settings table is short: $(cat "$work/settings.md")"
# README holds the table whole, as one block of lines.
awk -v want="$work/settings.md" 'BEGIN { while ((getline l < want) > 0) t = t l "\n" }
  { r = r $0 "\n" } END { exit index(r, t) == 0 }' "$source/README.md" \
  || fail "README's settings reference is not the settings table's (man_pages --settings prints it)"
echo "manual pages and settings reference: ok"
