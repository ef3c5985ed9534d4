#!/bin/sh
# Listening figures for the embedded songs, measured on renders:
#   integrated loudness and true peak (ffmpeg's ebur128 filter), the share of
#   16-bit samples at the +-32600 clamp, NaN/inf in the float render, and the
#   level of every channel heard alone over the whole song (sox stats).
#
#   bench/song_checks.sh [BUILD_DIR]        (default: build/release)
#
# Needs Debian's ffmpeg and sox (apt-get install ffmpeg sox) and python3.
# The CTest test_songs checks the same limits on its own; this script gives
# the figures over the whole song with standard tools.
set -eu
BUILD=${1:-build/release}
RENDER=$BUILD/tools/render/playtune-render
[ -x "$RENDER" ] || { echo "no $RENDER: build the tools first" >&2; exit 2; }
for tool in ffmpeg sox python3; do
  command -v $tool >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

count() {  # WAV16 file -> "clamped total"; float file -> "nonfinite total"
  python3 - "$1" "$2" <<'EOF'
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
EOF
}

status=0
for song in a b; do
  "$RENDER" --song $song --seed 1 --format wav16 -o "$TMP/$song.wav" 2>/dev/null
  "$RENDER" --song $song --seed 1 --format wavf32 -o "$TMP/$song.f.wav" 2>/dev/null
  summary=$(ffmpeg -hide_banner -nostats -i "$TMP/$song.wav" -af ebur128=peak=true:framelog=verbose \
            -f null - 2>&1 | sed -n '/Summary:/,$p')
  lufs=$(echo "$summary" | awk '/I:/{print $2; exit}')
  peak=$(echo "$summary" | awk '/Peak:/{print $2; exit}')
  set -- $(count pcm "$TMP/$song.wav"); clamped=$1 total=$2
  set -- $(count float "$TMP/$song.f.wav"); nonfinite=$1
  share=$(awk -v c=$clamped -v t=$total 'BEGIN{printf "%.5f", 100*c/t}')
  echo "song $(echo $song | tr a-z A-Z): integrated $lufs LUFS, true peak $peak dBTP," \
       "$clamped of $total samples at the clamp ($share %), $nonfinite NaN/inf"
  awk -v l=$lufs -v s=$share -v n=$nonfinite 'BEGIN{exit !(l >= -16 && l <= -10 && s < 0.01 && n == 0)}' ||
    { echo "  outside the limits: -16..-10 LUFS, < 0.01 % clamped, no NaN/inf"; status=1; }
done

echo "channels of song A heard alone (whole song; RMS over the song, peak, loudest 50 ms RMS):"
for c in $(seq 0 15); do
  "$RENDER" --song a --seed 1 --solo $c --format wavf32 -o "$TMP/solo.wav" 2>/dev/null
  line=$(sox "$TMP/solo.wav" -n stats 2>&1 |
         awk '/Pk lev dB/{p=$4} /RMS lev dB/{r=$4} /RMS Pk dB/{k=$4} END{printf "RMS %7s dB  peak %6s dB  loudest %6s dB", r, p, k}')
  echo "  channel $c: $line"
  rms=$(echo "$line" | awk '{print $2}')
  awk -v r=$rms 'BEGIN{exit !(r > -60)}' || { echo "  channel $c is not heard"; status=1; }
done
exit $status
