#!/bin/sh
# Installs what is missing, builds the players and plays song A on the
# default sound device (Escape quits).
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target playtune-a playtune-b
exec ./build/release/app/playtune-a
