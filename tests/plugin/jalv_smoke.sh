#!/bin/sh
# Real-time smoke test: a private JACK server on its dummy driver, jalv
# hosting the instrument with a bank restored from a saved state, notes sent
# in by a JACK MIDI client, the instrument's outputs recorded by another.
# Passes when the recording holds sound.
set -eu
bundle=$1 bank=$2 work=$3
for tool in jackd jalv jack_wait jack_midiseq jack_rec jack_connect jack_lsp python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 77; }
done
rm -rf "$work"
mkdir -p "$work/state"
work=$(cd "$work" && pwd)
bank=$(cd "$(dirname "$bank")" && pwd)/$(basename "$bank")

export JACK_DEFAULT_SERVER="playtune-smoke-$$"
export JACK_NO_AUDIO_RESERVATION=1
export LV2_PATH="$(cd "$bundle/.." && pwd):/usr/lib/lv2"

jackd_pid="" jalv_pid="" seq_pid=""
# One at a time, clients before their server: a JACK client whose server
# vanishes while it closes can wait for it for ever. Whatever does not go
# within 5 s of SIGTERM is killed.
stop() {
  [ -n "$2" ] || return 0
  kill "$2" 2>/dev/null || return 0
  i=0
  while kill -0 "$2" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  if kill -9 "$2" 2>/dev/null; then echo "$1 did not end within 5 s of SIGTERM: killed" >&2; fi
  wait "$2" 2>/dev/null || true
}
cleanup() {
  exec 3>&- 2>/dev/null || true
  stop jack_midiseq "$seq_pid"
  stop jalv "$jalv_pid"
  stop jackd "$jackd_pid"
}
trap cleanup EXIT INT TERM

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 44100 -p 256 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
jack_wait -w -t 10 >/dev/null || { cat "$work/jackd.log"; exit 1; }

# The session a host would have saved: the instrument with its bank.
cat >"$work/state/manifest.ttl" <<TTL
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<state.ttl> a pset:Preset ; lv2:appliesTo <urn:playtune:lv2:instrument> ; rdfs:seeAlso <state.ttl> .
TTL
cat >"$work/state/state.ttl" <<TTL
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<> a pset:Preset ;
  lv2:appliesTo <urn:playtune:lv2:instrument> ;
  state:state [ <urn:playtune:lv2:instrument#bank> <file://$bank> ] .
TTL

# jalv reads commands from its input: keep it open until the end.
mkfifo "$work/jalv.in"
jalv -n playtune -x -l "$work/state" <"$work/jalv.in" >"$work/jalv.log" 2>&1 &
jalv_pid=$!
exec 3>"$work/jalv.in"

wait_port() {
  i=0
  until jack_lsp 2>/dev/null | grep -qx "$1"; do
    i=$((i + 1))
    [ $i -lt 100 ] || { echo "no JACK port $1" >&2; cat "$work/jalv.log" >&2; exit 1; }
    sleep 0.1
  done
}
wait_port playtune:out_l
wait_port playtune:control

# Two notes on MIDI channel 1, over and over.
jack_midiseq notes 22050 0 60 8000 11025 67 8000 >"$work/midiseq.log" 2>&1 &
seq_pid=$!
wait_port notes:out
jack_connect notes:out playtune:control

jack_rec -f "$work/out.wav" -d 2 -b 16 playtune:out_l playtune:out_r >"$work/rec.log" 2>&1

python3 - "$work/out.wav" <<'PY'
import struct, sys, wave
w = wave.open(sys.argv[1])
frames = w.readframes(w.getnframes())
samples = struct.unpack("<%dh" % (len(frames) // 2), frames)
peak = max((abs(s) for s in samples), default=0)
print("recorded %d frames, peak %d" % (w.getnframes(), peak))
sys.exit(0 if w.getnframes() > 0 and peak > 100 else 1)
PY
# The plugin reports a bank or rate it cannot use through the host log.
if grep -E "previous bank stays|no bank is loaded|cannot play at" "$work/jalv.log"; then exit 1; fi
