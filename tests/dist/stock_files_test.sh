#!/bin/sh
# The stock files the board build installs (dist/stock: both roles' settings
# images and the device table) are those `boardsim create` gives a new board
# today (else: `make stock`).
# Usage: stock_files_test.sh SOURCE_DIR BOARDSIM [EMULATOR]
set -eu
source=$1 boardsim=$2 emulator=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
for role in decoder encoder; do
  $emulator "$boardsim" create "$work/$role" --role $role >/dev/null || fail "boardsim create --role $role"
  cmp "$work/$role/etc/default.env" "$source/dist/stock/default.env.$role" \
    || fail "dist/stock/default.env.$role is not the $role's stock image (make stock writes it afresh)"
  cmp "$work/$role/etc/fw_env.config" "$source/dist/stock/fw_env.config" \
    || fail "dist/stock/fw_env.config is not the $role's device table"
done
tr '\0' '\n' <"$source/dist/stock/default.env.decoder" | grep -qx 'hostname=decoder' || fail "the Decoder's image"
tr '\0' '\n' <"$source/dist/stock/default.env.encoder" | grep -qx 'hostname=encoder' || fail "the Encoder's image"
echo "stock files: ok"
