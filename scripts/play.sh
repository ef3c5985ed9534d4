#!/bin/sh
# Installs what is missing, builds the programs and plays song A.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target playtune-render
./build/release/tools/playtune-render --song a -o song-a.wav
