#!/bin/sh
# Installs what is missing, builds everything and runs every test through ctest.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh --test
cmake --preset release
cmake --build --preset release
ctest --preset release -j2
