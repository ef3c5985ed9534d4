#!/bin/sh
# Measures a player while it plays through a private PulseAudio daemon with a
# null sink (no sound card needed):
#   1. the share of one core the player uses, averaged over 20 s of play;
#   2. underruns over 2 minutes of play while a busy loop loads another core
#      (counted by the sound server, which logs every time a stream ran dry;
#      the first seconds, in which a new stream logs a few, are left out).
# Usage: bench/cpu_share.sh [PLAYER] [CPU_SECONDS] [LOADED_SECONDS]
set -eu
PLAYER=${1:-build/release/app/playtune-a}
CPU_SECONDS=${2:-20}
LOADED_SECONDS=${3:-120}
for tool in pulseaudio pactl; do
  command -v $tool >/dev/null || { echo "cpu_share: $tool missing (scripts/install-deps.sh --test)" >&2; exit 1; }
done
[ -x "$PLAYER" ] || { echo "cpu_share: no player at $PLAYER" >&2; exit 1; }

WORK=$(mktemp -d /tmp/playtune-bench.XXXXXX)
mkdir -p "$WORK/home" "$WORK/runtime"
chmod 700 "$WORK/runtime"
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' > "$WORK/home/.asoundrc"
printf 'autospawn = no\n' > "$WORK/client.conf"
export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" PULSE_RUNTIME_PATH="$WORK/runtime"
export PULSE_STATE_PATH="$WORK/state" PULSE_CLIENTCONFIG="$WORK/client.conf" PULSE_SERVER="unix:$WORK/native"
unset DISPLAY || true

SERVER= PLAYER_PID= LOAD= KEEP=
cleanup() {
  for pid in $PLAYER_PID $LOAD $KEEP $SERVER; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

pulseaudio --daemonize=no --exit-idle-time=-1 --system=false -n --use-pid-file=false \
  --disable-shm=yes --log-target=stderr --log-level=debug \
  -L "module-null-sink sink_name=playtune_null rate=44100 channels=2 format=s16le" \
  -L "module-native-protocol-unix socket=$WORK/native auth-anonymous=1" 2> "$WORK/server.log" &
SERVER=$!
i=0
until pactl info >/dev/null 2>&1; do
  i=$((i + 1)); [ $i -lt 100 ] || { echo "cpu_share: sound server did not start" >&2; exit 1; }
  sleep 0.1
done

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }  # utime + stime

# Starts the player with a pipe as standard input (an ESC byte would end it).
start_player() {
  rm -f "$WORK/in"; mkfifo "$WORK/in"
  "$PLAYER" < "$WORK/in" > /dev/null &
  PLAYER_PID=$!
  sleep 1000000 > "$WORK/in" &   # keeps the pipe open
  KEEP=$!
}
stop_player() {
  printf '\033' > "$WORK/in"
  wait "$PLAYER_PID" || true
  kill "$KEEP" 2>/dev/null || true
  PLAYER_PID= KEEP=
}
underruns() { grep -c -i 'underrun' "$WORK/server.log" || true; }

start_player
sleep 3  # past the stream's start
t0=$(cpu_ticks $PLAYER_PID)
sleep "$CPU_SECONDS"
t1=$(cpu_ticks $PLAYER_PID)
stop_player
echo "cpu share of one core over ${CPU_SECONDS} s: $(awk -v d=$((t1 - t0)) -v hz=$ticks -v s=$CPU_SECONDS 'BEGIN { printf "%.1f%%", 100 * d / hz / s }')"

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
