#!/bin/sh
# Installs what is missing, builds everything with warnings as errors, checks
# formatting and static analysis, runs every test through ctest, then the
# whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# then each fuzz target for a short while. Between them, the small-code
# configuration of the Windows players renders the song hashes and the
# SIMD-set comparison on Linux (the engine, test_songs and playtune-render
# only).
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh --test
cmake --preset release -DPLAYTUNE_WERROR=ON
cmake --build --preset release
start=$(date +%s)
sh scripts/check-format.sh
sh scripts/check-tidy.sh build/release
echo "test.sh: format and static analysis checks took $(($(date +%s) - start)) s"
ctest --preset release -j2
cmake --preset small-code -DPLAYTUNE_WERROR=ON
cmake --build --preset small-code
ctest --preset small-code -j2
cmake --preset sanitize -DPLAYTUNE_WERROR=ON
cmake --build --preset sanitize
ctest --preset sanitize -j2
cmake --preset fuzz -DPLAYTUNE_WERROR=ON
cmake --build --preset fuzz
sh scripts/fuzz.sh 25
