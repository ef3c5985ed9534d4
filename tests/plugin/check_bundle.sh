#!/bin/sh
# The bundle's Turtle against the LV2 schemas that lv2-dev installs, and
# what a host lists: lv2info must show an instrument with an atom input
# (its MIDI support is checked through lilv by the host test), two audio
# outputs and the seed control.
set -eu
bundle=$(cd "$1" && pwd)
for tool in sord_validate lv2info; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 77; }
done
schemas=$(find /usr/lib/lv2 -path '*.lv2/*.ttl' | sort)
[ -n "$schemas" ] || { echo "no LV2 schemas in /usr/lib/lv2" >&2; exit 77; }
# shellcheck disable=SC2086
out=$(sord_validate $schemas "$bundle"/*.ttl 2>&1) || { echo "$out"; exit 1; }
# Anything besides the summary line is a finding.
if echo "$out" | grep -v '^Found 0 errors among' | grep -q .; then echo "$out"; exit 1; fi
echo "$out" | grep -q '^Found 0 errors among' || { echo "$out"; exit 1; }

info=$(LV2_PATH="$bundle/..:/usr/lib/lv2" lv2info urn:playtune:lv2:instrument)
echo "$info"
expect() {
  echo "$info" | grep -Eq "$1" || { echo "lv2info does not show: $1" >&2; exit 1; }
}
expect 'Class: +Instrument Plugin'
expect 'Symbol: +control'
expect 'Symbol: +out_l'
expect 'Symbol: +out_r'
expect 'Symbol: +seed'
# lilv lists the extension data in an order that follows the bundle's
# path, so the worker may be on the first line of the block or a later one.
extensions=$(echo "$info" | awk '/Extension Data:/ { on = 1; sub(/.*Extension Data:/, "") }
  on && !/^[[:space:]]+[a-z]+:\/\// { on = 0 }
  on { print $1 }')
echo "$extensions" | grep -qx 'http://lv2plug.in/ns/ext/worker#interface' || {
  echo "lv2info does not show the worker interface as extension data" >&2; exit 1; }
[ "$(echo "$info" | grep -c 'lv2core#AudioPort')" -eq 2 ] || {
  echo "lv2info does not show two audio ports" >&2; exit 1; }
