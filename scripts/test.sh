#!/bin/sh
# Installs what is missing, builds everything and runs every test through
# ctest, then the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then each fuzz target for a short while.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh --test
cmake --preset release
cmake --build --preset release
ctest --preset release -j2
cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize -j2
cmake --preset fuzz
cmake --build --preset fuzz
sh scripts/fuzz.sh 25
