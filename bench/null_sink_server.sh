# Sourced by the player benchmarks: starts a private PulseAudio daemon with a
# null sink (no sound card needed) in a fresh folder $WORK, points ALSA's
# default PCM and the pulse clients at it, and offers start_player and
# stop_player for a player whose standard input is a pipe (an ESC byte ends
# it). The caller sets NAME (its name in messages) and PLAYER, and calls
# stop_server when done (its EXIT trap does).
for tool in pulseaudio pactl; do
  command -v $tool >/dev/null || { echo "$NAME: $tool missing (scripts/install-deps.sh --test)" >&2; exit 1; }
done
[ -x "$PLAYER" ] || { echo "$NAME: no player at $PLAYER" >&2; exit 1; }

WORK=$(mktemp -d /tmp/playtune-bench.XXXXXX)
mkdir -p "$WORK/home" "$WORK/runtime"
chmod 700 "$WORK/runtime"
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' > "$WORK/home/.asoundrc"
printf 'autospawn = no\n' > "$WORK/client.conf"
export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" PULSE_RUNTIME_PATH="$WORK/runtime"
export PULSE_STATE_PATH="$WORK/state" PULSE_CLIENTCONFIG="$WORK/client.conf" PULSE_SERVER="unix:$WORK/native"
unset DISPLAY || true

SERVER= PLAYER_PID= KEEP= LOAD=
stop_server() {
  for pid in $PLAYER_PID $LOAD $KEEP $SERVER; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"
}
trap stop_server EXIT
# A signal (Ctrl-C, or output piped into head) ends the script, so the
# server stops with it.
trap 'exit 1' INT TERM HUP PIPE

pulseaudio --daemonize=no --exit-idle-time=-1 --system=false -n --use-pid-file=false \
  --disable-shm=yes --log-target=stderr --log-level=debug \
  -L "module-null-sink sink_name=playtune_null rate=44100 channels=2 format=s16le" \
  -L "module-native-protocol-unix socket=$WORK/native auth-anonymous=1" 2> "$WORK/server.log" &
SERVER=$!
i=0
until pactl info >/dev/null 2>&1; do
  i=$((i + 1)); [ $i -lt 100 ] || { echo "$NAME: sound server did not start" >&2; exit 1; }
  sleep 0.1
done

# Starts the player with a pipe as standard input.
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
