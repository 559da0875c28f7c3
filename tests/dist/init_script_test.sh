#!/bin/sh
# Runs the board's init script with a stand-in daemon (a small program made
# here that prints start-up lines and then waits to be killed, or fails at
# start-up with status 1) and a logger that appends to a file: start, status,
# restart, stop, a failed start and a stale pid file.
# Usage: init_script_test.sh SOURCE_DIR C_COMPILER
set -eu
script=$1/dist/talkbackd.init.in
cc=$2
work=$(mktemp -d)
cleanup() {
  for p in $(cat "$work/pids" 2>/dev/null); do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cat >"$work/fake.c" <<'C'
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
/* The stubborn one answers SIGTERM by becoming another program under the
   same pid, as a pid reused after the daemon ended would be. */
static void become_other(int sig)
{
    (void)sig;
    execl("/bin/sleep", "sleep", "30", (char*)NULL);
}
int main(int argc, char** argv)
{
    (void)argc;
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("init Conversion table.....\n");
    if (strstr(argv[0], "failing")) {
        printf("Error! open %s\r\n", "fd_audioDev");
        return 1;
    }
    if (strstr(argv[0], "stubborn"))
        signal(SIGTERM, become_other);
    fprintf(stderr, "started\n");
    for (;;)
        pause();
}
C
"$cc" -o "$work/talkbackd" "$work/fake.c"
cp "$work/talkbackd" "$work/failing-talkbackd"
cp "$work/talkbackd" "$work/stubborn-talkbackd"
cat >"$work/defaults" <<EOF2
DAEMON=$work/talkbackd
PIDFILE=$work/talkbackd.pid
to_log() { cat >>"$work/log"; }
LOGGER=to_log
STOP_WAIT=3
EOF2
init() { TALKBACKD_DEFAULTS=$work/defaults sh "$script" "$@"; }
status_is() { # expected status
  set +e; init status >"$work/out"; rc=$?; set -e
  [ "$rc" -eq "$1" ] || fail "status gave $rc, not $1: $(cat "$work/out")"
}

status_is 3
init start >/dev/null || fail "start"
pid=$(cat "$work/talkbackd.pid")
echo "$pid" >>"$work/pids"
[ "$(readlink "/proc/$pid/exe")" = "$work/talkbackd" ] || fail "the pid file does not name the daemon"
status_is 0
grep -q "running (pid $pid)" "$work/out" || fail "status: $(cat "$work/out")"
# Real-time priority where the machine grants it (chrt becomes the daemon).
if command -v chrt >/dev/null 2>&1 && chrt -f 50 true 2>/dev/null; then
  chrt -p "$pid" | grep -q 'SCHED_FIFO' || fail "the daemon runs without real-time priority: $(chrt -p "$pid")"
  chrt -p "$pid" | grep -q 'priority: 50' || fail "the daemon's priority: $(chrt -p "$pid")"
fi
init start | grep -q "already running" || fail "a second start"
[ "$(cat "$work/talkbackd.pid")" = "$pid" ] || fail "a second start replaced the pid file"

init restart >/dev/null || fail "restart"
[ ! -d "/proc/$pid" ] || fail "restart left the old daemon running"
pid2=$(cat "$work/talkbackd.pid")
echo "$pid2" >>"$work/pids"
[ "$pid2" != "$pid" ] && [ -d "/proc/$pid2" ] || fail "restart did not start a new daemon"

init stop >/dev/null || fail "stop"
[ ! -d "/proc/$pid2" ] || fail "stop left the daemon running"
[ ! -e "$work/talkbackd.pid" ] || fail "stop left the pid file"
status_is 3
init stop | grep -q "not running" || fail "stop when stopped"
# The daemon's output, standard error included, went to the logger.
[ "$(grep -c '^init Conversion table' "$work/log")" -eq 2 ] && grep -q '^started$' "$work/log" \
  || fail "the daemon's output is not in the log: $(cat "$work/log")"

# A start-up failure (status 1) is a failed start, and its message is logged.
echo "DAEMON=$work/failing-talkbackd" >>"$work/defaults"
set +e; init start >/dev/null 2>&1; rc=$?; set -e
[ "$rc" -ne 0 ] || fail "a daemon that ends at start-up was reported started"
[ ! -e "$work/talkbackd.pid" ] || fail "a failed start left a pid file"
grep -q 'Error! open fd_audioDev' "$work/log" || fail "the start-up failure is not in the log"

# A daemon whose pid names another program by the time stop looks again:
# stop never signals that program, and counts the daemon as stopped.
echo "DAEMON=$work/stubborn-talkbackd" >>"$work/defaults"
init start >/dev/null || fail "start of the stubborn daemon"
pid3=$(cat "$work/talkbackd.pid")
echo "$pid3" >>"$work/pids"
init stop >/dev/null || fail "stop after the daemon's pid named another program"
[ -d "/proc/$pid3" ] || fail "stop signalled the program that took the daemon's pid"
case "$(readlink "/proc/$pid3/exe")" in */sleep) ;; *) fail "pid $pid3 is not the other program" ;; esac
[ ! -e "$work/talkbackd.pid" ] || fail "stop left the pid file"
kill "$pid3"

# A pid file naming some other process: not running, and stop kills nothing.
sleep 30 & other=$!
echo "$other" >>"$work/pids"
echo "$other" >"$work/talkbackd.pid"
status_is 1
init stop >/dev/null
[ -d "/proc/$other" ] || fail "stop killed a process that is not the daemon"
echo "init script: ok"
