#!/bin/sh
# The instrument in a real DAW: Debian's Ardour, headless. For each rate, a
# session is made with ardour7-lua on Ardour's dummy backend (one MIDI track,
# the playtune instrument on it with song A's bank set by an LV2 preset and
# its seed left at the default, song A's MIDI on the track with its controller lanes discrete),
# then exported twice with ardour7-export as 32-bit float WAV. The two
# exports must be identical, finite and not silent; at any rate but 44100 Hz
# the export's level must be within 1 dB of the song's render. At 44100 Hz
# each export is set against playtune-render of the song compiled with its
# placed timing (events at their MIDI file time) and against a render of the
# MIDI as Ardour holds it, and the figures are printed: Ardour does not
# deliver the MIDI file as it stands, so these are reported rather than
# required (see the README).
#
# Usage: sh scripts/daw-session.sh [BUILD_DIR] [WORK_DIR] [RATE...]
#   BUILD_DIR  a built tree with the plugin bundle and playtune-render (build/release)
#   WORK_DIR   where the sessions and exports go (BUILD_DIR/daw-session); emptied first
#   RATE       the session rates (44100 96000)
# Needs Ardour and python3-numpy: sh scripts/install-deps.sh --daw
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
work=${2:-$build/daw-session}
[ $# -gt 2 ] && shift 2 || set -- 44100 96000
rates=$*
song=$root/songs/a
here=$root/tests/daw
PYTHON=$(command -v /usr/bin/python3 || command -v python3)

for tool in ardour7-lua ardour7-export; do
  command -v "$tool" >/dev/null || { echo "daw-session: $tool is missing (sh scripts/install-deps.sh --daw)" >&2; exit 1; }
done
"$PYTHON" -c "import numpy" 2>/dev/null || { echo "daw-session: numpy is missing (sh scripts/install-deps.sh --daw)" >&2; exit 1; }
[ -f "$build/lv2/playtune.lv2/manifest.ttl" ] || { echo "daw-session: no plugin bundle in $build/lv2" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/config" "$work/presets/playtune-song-a.lv2" "$work/placed"
work=$(cd "$work" && pwd)
# Ardour keeps its settings, plugin cache and user presets here rather than in
# the caller's home; the plugin bundle and the preset are found on LV2_PATH.
export XDG_CONFIG_HOME="$work/config"
export LV2_PATH="$build/lv2:$work/presets"

# The bank, as a musician would pick it: an LV2 preset whose state names
# song A's song file, which the plugin loads as its bank. The seed stays at
# the control's default, which is the render's (1), as a musician leaves it.
cat >"$work/presets/playtune-song-a.lv2/manifest.ttl" <<TTL
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<song-a.ttl> a pset:Preset ; lv2:appliesTo <urn:playtune:lv2:instrument> ; rdfs:seeAlso <song-a.ttl> .
TTL
cat >"$work/presets/playtune-song-a.lv2/song-a.ttl" <<TTL
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<> a pset:Preset ;
  lv2:appliesTo <urn:playtune:lv2:instrument> ;
  rdfs:label "Song A" ;
  state:state [ <urn:playtune:lv2:instrument#bank> <file://$song/song.toml> ] .
TTL

elapsed() { echo "$(($(date +%s) - $1)) s"; }
status=0

# Song A's file keeps its ticks as written (its image is pinned); a copy
# without that line compiles with the placed timing, every event at its MIDI
# file time, which is where Ardour plays it.
cp "$song/song.mid" "$work/placed/song.mid"
sed '/^ticksAsWritten *= *true/d' "$song/song.toml" >"$work/placed/song.toml"
t=$(date +%s)
"$build/tools/render/playtune-render" --toml "$work/placed/song.toml" --format wavf32 -q -o "$work/render-44100.wav"
echo "daw-session: render of the placed song: $(elapsed "$t")"

tempo=$("$PYTHON" "$here/place_midi.py" --tempo "$song/song.mid")
for rate in $rates; do
  session=$work/song-a-$rate
  t=$(date +%s)
  ardour7-lua "$here/session.lua" "$session" song-a "$rate" "Song A" "$tempo" >"$work/session-$rate.log" 2>&1 ||
    { cat "$work/session-$rate.log" >&2; exit 1; }
  grep '^session ' "$work/session-$rate.log"
  "$PYTHON" "$here/place_midi.py" "$session" song-a "$song/song.mid" 5
  ardour7-lua "$here/check_session.lua" "$session" song-a "$work/held-$rate.mid" >"$work/check-$rate.log" 2>&1 ||
    { cat "$work/check-$rate.log" >&2; exit 1; }
  grep -E '^(track|session range|latency)' "$work/check-$rate.log"
  echo "daw-session: session at $rate Hz made: $(elapsed "$t")"
  for take in 1 2; do
    t=$(date +%s)
    ardour7-export -b float -s "$rate" -o "$work/export-$rate-$take.wav" "$session" song-a >"$work/export-$rate-$take.log" 2>&1 ||
      { tail -20 "$work/export-$rate-$take.log" >&2; exit 1; }
    echo "daw-session: export $take at $rate Hz: $(elapsed "$t")"
  done
  # The plugin reports a bank it could not load, or a rate it cannot play, through the host's log.
  if grep -h -E "previous bank stays|no bank is loaded|cannot play at|playing the bank kept" "$work"/*-"$rate"*.log; then
    status=1
  fi
  "$PYTHON" "$here/compare.py" same "$work/export-$rate-1.wav" "$work/export-$rate-2.wav" || status=1
  if [ "$rate" = 44100 ]; then
    # Each export against the song's render, and against a render of the MIDI
    # as Ardour holds it: what is left there is the plugin's part, or
    # Ardour's delivery of its own MIDI. Both takes, as one may be moved.
    mkdir -p "$work/held"
    "$PYTHON" "$here/place_midi.py" --held "$work/held-$rate.mid" "$song/song.mid" "$work/held/song.mid"
    cp "$work/placed/song.toml" "$work/held/song.toml"
    "$build/tools/render/playtune-render" --toml "$work/held/song.toml" --format wavf32 -q \
      -o "$work/render-held-44100.wav"
    for take in 1 2; do
      echo "daw-session: export $take against the song's render:"
      "$PYTHON" "$here/compare.py" render "$work/export-$rate-$take.wav" "$work/render-44100.wav" || true
      echo "daw-session: export $take against the render of the MIDI as Ardour holds it:"
      "$PYTHON" "$here/compare.py" render "$work/export-$rate-$take.wav" "$work/render-held-44100.wav" || true
    done
    echo "daw-session: at 44100 Hz the comparisons with renders are reported, not required (see the README)"
  else
    # The plugin promises the song's sound at every rate: level within 1 dB.
    "$PYTHON" "$here/compare.py" rate "$work/export-$rate-1.wav" "$work/render-44100.wav" || status=1
  fi
done
[ $status = 0 ] && echo "daw-session: passed" || echo "daw-session: FAILED" >&2
exit $status
