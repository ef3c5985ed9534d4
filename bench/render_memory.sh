#!/bin/sh
# Peak memory of a long offline render: playtune-render streams its output,
# so the resident set must not grow with the song's length.
#
#   bench/render_memory.sh [BUILD_DIR] [SECONDS] [FORMAT]
#       (defaults: build/release, 3600, wav16)
#
# Prints the maximum resident set size (GNU time's "-v" report) and fails when
# it reaches 32 MiB. Needs /usr/bin/time (Debian's package "time"); writes the
# render into a temporary folder and removes it.
set -eu
BUILD=${1:-build/release}
SECONDS_LONG=${2:-3600}
FORMAT=${3:-wav16}
RENDER=$BUILD/tools/render/playtune-render
LIMIT_KB=32768
[ -x "$RENDER" ] || { echo "no $RENDER: build the tools first" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 2; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
nice /usr/bin/time -v "$RENDER" -q --song a --seed 1 --seconds "$SECONDS_LONG" --format "$FORMAT" \
  -o "$TMP/long.$FORMAT" 2>"$TMP/time.txt"
rss=$(awk -F': ' '/Maximum resident set size/{print $2}' "$TMP/time.txt")
wall=$(awk -F': ' '/Elapsed \(wall clock\)/{print $2}' "$TMP/time.txt")
size=$(stat -c %s "$TMP/long.$FORMAT")
echo "$SECONDS_LONG s of song A as $FORMAT ($size bytes) in $wall: peak RSS $rss KiB (limit $LIMIT_KB KiB)"
[ "$rss" -lt $LIMIT_KB ]
