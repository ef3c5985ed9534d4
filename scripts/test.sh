#!/bin/sh
# Installs what is missing, builds everything and runs every test through ctest.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh --test
cmake --preset release
cmake --build --preset release
# Playback tests run against real sound servers and Wine; a timing hiccup there
# gets one more try.
ctest --preset release -j2 --repeat until-pass:2
