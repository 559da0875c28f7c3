#!/bin/sh
# A bare `make` lists the targets, as `make help` does: it never starts the
# long `make test` (which installs packages). The default goal is read from
# make's database without running a recipe before the list is compared.
# Usage: make_default_test.sh SOURCE_DIR
set -eu
source=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
goal=$(make -C "$source" -pq -f Makefile 2>/dev/null | sed -n 's/^\.DEFAULT_GOAL := //p' | tail -1)
[ "$goal" = help ] || fail "a bare make runs '$goal', not help"
bare=$(make -s --no-print-directory -C "$source")
help=$(make -s --no-print-directory -C "$source" help)
[ "$bare" = "$help" ] || fail "a bare make prints: $bare"
printf '%s\n' "$help" | grep -q '^make test ' || fail "make help does not list make test: $help"
echo "a bare make: the targets' list"
