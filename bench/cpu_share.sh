#!/bin/sh
# Measures a player while it plays through a private PulseAudio daemon with a
# null sink (no sound card needed):
#   1. the share of one core the player uses, averaged over 20 s of play,
#      beside the share its prescribed wake-ups alone take (bench/wake_floor:
#      the 10 ms main loop and the 21 ms fill wait, nothing rendered or played);
#   2. underruns over 2 minutes of play while a busy loop loads another core
#      (counted by the sound server, which logs every time a stream ran dry;
#      the first seconds, in which a new stream logs a few, are left out).
# Usage: bench/cpu_share.sh [PLAYER] [CPU_SECONDS] [LOADED_SECONDS]
set -eu
PLAYER=${1:-build/release/app/playtune-a}
CPU_SECONDS=${2:-20}
LOADED_SECONDS=${3:-120}
NAME=cpu_share
. "$(dirname "$0")/null_sink_server.sh"

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }  # utime + stime

underruns() { grep -c -i 'underrun' "$WORK/server.log" || true; }

start_player
sleep 3  # past the stream's start
t0=$(cpu_ticks $PLAYER_PID)
sleep "$CPU_SECONDS"
t1=$(cpu_ticks $PLAYER_PID)
stop_player
echo "cpu share of one core over ${CPU_SECONDS} s: $(awk -v d=$((t1 - t0)) -v hz=$ticks -v s=$CPU_SECONDS 'BEGIN { printf "%.1f%%", 100 * d / hz / s }')"
FLOOR=$(dirname "$PLAYER")/../bench/wake_floor
[ ! -x "$FLOOR" ] || echo "the same wake-ups with nothing to do (wake_floor): $("$FLOOR" "$CPU_SECONDS")"

start_player
sleep 3  # a new stream logs a few underruns of its own while it starts
sh -c 'while :; do :; done' &
LOAD=$!
before=$(underruns)
sleep "$LOADED_SECONDS"
after=$(underruns)
kill $LOAD; LOAD=
stop_player
echo "underruns over ${LOADED_SECONDS} s with another core loaded: $((after - before))"
