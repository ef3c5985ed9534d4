#!/bin/sh
# The player's footprint: its peak resident set while it plays through a
# private PulseAudio daemon with a null sink (no sound card needed), where
# that memory lies (the largest mappings of the running player), and the
# stripped sizes of the Linux and Windows players.
# Usage: bench/player_footprint.sh [PLAYER] [SECONDS] [WINDOWS_BUILD]
#   (defaults: build/release/app/playtune-a, 20, build/windows)
# The Windows line needs the windows preset's build (README, "Windows players").
set -eu
PLAYER=${1:-build/release/app/playtune-a}
SECONDS_PLAYED=${2:-20}
WINDOWS=${3:-build/windows}
NAME=player_footprint
. "$(dirname "$0")/null_sink_server.sh"

start_player
sleep "$SECONDS_PLAYED"
status=/proc/$PLAYER_PID/status
echo "$(basename "$PLAYER") after $SECONDS_PLAYED s of play: peak RSS $(awk '/^VmHWM/ { print $2 }' $status) KiB," \
  "now $(awk '/^VmRSS/ { print $2 }' $status) KiB" \
  "(anonymous $(awk '/^RssAnon/ { print $2 }' $status), files $(awk '/^RssFile/ { print $2 }' $status) KiB)"
echo "largest mappings (KiB resident):"
# smaps: a header line per mapping (address range first, path last when
# there is one), then its counters; sums Rss per path, [anon] for the rest.
awk '/^[0-9a-f]+-[0-9a-f]+ / { name = NF >= 6 ? $6 : "[anon]"; next }
     /^Rss:/ { rss[name] += $2 }
     END { for (n in rss) if (rss[n] > 0) printf "%8d  %s\n", rss[n], n }' /proc/$PLAYER_PID/smaps |
  sort -rn | head -12
stop_player

stripped() {  # prints the size in bytes of $2 stripped by strip tool $1
  "$1" -o "$WORK/stripped" "$2" && stat -c %s "$WORK/stripped"
}
echo "stripped $(basename "$PLAYER"): $(stripped strip "$PLAYER") bytes"
exe=$WINDOWS/app/$(basename "$PLAYER").exe
if [ -f "$exe" ] && command -v x86_64-w64-mingw32-strip >/dev/null; then
  echo "stripped $(basename "$exe"): $(stripped x86_64-w64-mingw32-strip "$exe") bytes"
else
  echo "no $exe: build the windows preset for its size" >&2
fi
