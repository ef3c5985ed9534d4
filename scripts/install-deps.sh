#!/bin/sh
# Installs the Debian packages that building and testing need; skips the
# package index update when everything is already there.
set -e
PACKAGES="g++ cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev libsndfile1-dev libsoxr-dev libtomlplusplus-dev
  libasound2-dev lv2-dev libsamplerate0-dev"
if [ "$1" = "--test" ]; then
  # The end-to-end playback test runs against a real sound server with a null sink.
  PACKAGES="$PACKAGES python3 pulseaudio pulseaudio-utils libasound2-plugins alsa-utils sox"
  # The Windows players: cross compiler, and Wine with a virtual display for their test.
  PACKAGES="$PACKAGES g++-mingw-w64-x86-64 wine64 xvfb xdotool"
  # The web pages: emscripten builds them, node runs the maths check, and
  # headless Chromium plays them through its WebDriver.
  PACKAGES="$PACKAGES emscripten nodejs chromium chromium-driver python3-selenium"
  # The sanitizer run and the fuzz targets: clang, its sanitizer and libFuzzer
  # runtimes, and the symbolizer that turns their reports into source lines.
  PACKAGES="$PACKAGES clang libclang-rt-14-dev llvm"
  # The LV2 instrument in real hosts: the host library, the validators, and
  # a live JACK server with jalv for the real-time smoke test.
  PACKAGES="$PACKAGES liblilv-dev lilv-utils sordi jalv jackd2"
  # The Debian package's checks: its dependencies (dpkg-shlibdeps) and lintian.
  PACKAGES="$PACKAGES dpkg-dev lintian"
  # The format and static-analysis checks (scripts/check-format.sh, check-tidy.sh).
  PACKAGES="$PACKAGES clang-format clang-tidy"
fi
if [ "$1" = "--bench" ]; then
  # The listening figures of bench/song_checks.sh: loudness, bands, onsets.
  PACKAGES="$PACKAGES python3 python3-numpy ffmpeg sox"
fi
if [ "$1" = "--daw" ]; then
  # The instrument in a real DAW (scripts/daw-session.sh): Ardour, driven
  # headless by its Lua session tool and its export tool, and numpy for the
  # comparison of the exports.
  PACKAGES="$PACKAGES ardour python3 python3-numpy"
fi
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends $missing
fi
