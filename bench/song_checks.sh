#!/bin/sh
# Listening figures for the embedded songs, measured on renders:
#   integrated loudness and true peak (ffmpeg's ebur128 filter), the share of
#   16-bit samples at the +-32600 clamp, NaN/inf in the float render, the
#   share of the energy in eight bands and the 10-90 % spread of the 400 ms
#   RMS (bench/song_bands.py), the musical figures of bench/song_music.py
#   (onsets per second by section and their 10-90 % ratio, each section's
#   RMS, bass root coverage, semitone clashes of the sustained parts, the
#   singer against the rest at 1-2.5 kHz while she sings, her held notes),
#   and the level of every channel heard alone over the whole song (sox stats).
#
#   bench/song_checks.sh [BUILD_DIR [AUDIO_FILE...]]   (default: build/release)
#
# Each AUDIO_FILE (anything sox reads, e.g. a reference track) gets the same
# loudness, band, spread and onset figures, printed beside the songs'.
# Needs Debian's ffmpeg, sox and python3-numpy
# (sh scripts/install-deps.sh --bench). The CTest test_songs checks the
# same limits on its own; this script gives the figures with standard tools.
set -eu
BUILD=${1:-build/release}
[ $# -gt 0 ] && shift
HERE=$(dirname "$0")
RENDER=$BUILD/tools/render/playtune-render
[ -x "$RENDER" ] || { echo "no $RENDER: build the tools first" >&2; exit 2; }
# Debian's interpreter carries python3-numpy even where another python3 comes first
PYTHON=${PYTHON:-$(command -v /usr/bin/python3 || command -v python3)}
for tool in ffmpeg sox "$PYTHON"; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (sh scripts/install-deps.sh --bench)" >&2; exit 2; }
done
"$PYTHON" -c 'import numpy' 2>/dev/null || { echo "python3-numpy is missing (sh scripts/install-deps.sh --bench)" >&2; exit 2; }
for f in "$@"; do [ -r "$f" ] || { echo "cannot read $f" >&2; exit 2; }; done
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

count() {  # WAV16 file -> "clamped total"; float file -> "nonfinite total"
  "$PYTHON" - "$1" "$2" <<'PY'
import array, math, sys
kind, path = sys.argv[1], sys.argv[2]
d = open(path, 'rb').read()
i = d.find(b'data') + 8
if kind == 'pcm':
    a = array.array('h'); a.frombytes(d[i:i + (len(d) - i) // 2 * 2])
    print(a.count(32600) + a.count(-32600), len(a))
else:
    a = array.array('f'); a.frombytes(d[i:i + (len(d) - i) // 4 * 4])
    print(sum(1 for x in a if not math.isfinite(x)), len(a))
PY
}

loudness() {  # audio file -> "integrated-LUFS true-peak-dBTP"
  ffmpeg -hide_banner -nostats -i "$1" -af ebur128=peak=true -f null - 2>&1 |
    sed -n '/Summary:/,$p' | awk '/I:/{i=$2} /Peak:/{p=$2} END{print i, p}'
}

status=0
for song in a b; do
  S=$(echo $song | tr a-z A-Z)
  "$RENDER" --song $song --seed 1 --format wav16 -o "$TMP/song_$S.pcm.wav" 2>/dev/null
  "$RENDER" --song $song --seed 1 --format wavf32 -o "$TMP/song_$S.wav" 2>/dev/null
  lp=$(loudness "$TMP/song_$S.pcm.wav"); lufs=${lp% *} peak=${lp#* }
  ct=$(count pcm "$TMP/song_$S.pcm.wav"); clamped=${ct% *} total=${ct#* }
  nf=$(count float "$TMP/song_$S.wav"); nonfinite=${nf% *}
  share=$(awk -v c=$clamped -v t=$total 'BEGIN{printf "%.5f", 100*c/t}')
  echo "song $S: integrated $lufs LUFS, true peak $peak dBTP," \
       "$clamped of $total samples at the clamp ($share %), $nonfinite NaN/inf"
  awk -v l=$lufs -v s=$share -v n=$nonfinite 'BEGIN{exit !(l >= -16 && l <= -10 && s < 0.01 && n == 0)}' ||
    { echo "  outside the limits: -16..-10 LUFS, < 0.01 % clamped, no NaN/inf"; status=1; }
done
for f in "$@"; do
  lp=$(loudness "$f")
  echo "$(basename "$f"): integrated ${lp% *} LUFS, true peak ${lp#* } dBTP"
done

echo "tonal balance and dynamics (songs: 6-12 kHz <= -20 dB, 12-20 kHz <= -24 dB, spread >= 6 dB):"
"$PYTHON" "$HERE/song_bands.py" --limits "$TMP/song_A.wav" "$TMP/song_B.wav" || status=1
[ $# -eq 0 ] || "$PYTHON" "$HERE/song_bands.py" "$@"

echo "music: onsets, sections, harmony from the score, the singer against the rest:"
for song in a b; do
  S=$(echo $song | tr a-z A-Z)
  "$RENDER" --song $song --seed 1 --solo 16 --format wavf32 -o "$TMP/voice.wav" 2>/dev/null
  "$RENDER" --song $song --seed 1 --mute 16 --format wavf32 -o "$TMP/rest.wav" 2>/dev/null
  "$PYTHON" "$HERE/song_music.py" --song "$HERE/../songs/$song/song.mid" --voice "$TMP/voice.wav" \
    --rest "$TMP/rest.wav" --label "song $S" "$TMP/song_$S.wav"
done
[ $# -eq 0 ] || "$PYTHON" "$HERE/song_music.py" "$@"

echo "channels of song A heard alone (whole song; RMS over the song, peak, loudest 50 ms RMS):"
for c in $(seq 1 16); do
  "$RENDER" --song a --seed 1 --solo $c --format wavf32 -o "$TMP/solo.wav" 2>/dev/null
  line=$(sox "$TMP/solo.wav" -n stats 2>&1 |
         awk '/Pk lev dB/{p=$4} /RMS lev dB/{r=$4} /RMS Pk dB/{k=$4} END{printf "RMS %7s dB  peak %6s dB  loudest %6s dB", r, p, k}')
  echo "  channel $c: $line"
  rms=$(echo "$line" | awk '{print $2}')
  awk -v r=$rms 'BEGIN{exit !(r > -60)}' || { echo "  channel $c is not heard"; status=1; }
done
exit $status
