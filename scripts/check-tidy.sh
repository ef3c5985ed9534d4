#!/bin/sh
# Runs clang-tidy (the checks in .clang-tidy) over every C++ source of the
# tree in a configured build's compile database; any finding fails the check.
#   sh scripts/check-tidy.sh [build-dir]     (default: build/release)
# The build directory needs compile_commands.json (every configure writes it)
# and the sources the build generates (build it first).
set -e
cd "$(dirname "$0")/.."
src=$(pwd)
build=${1:-build/release}
RUN_CLANG_TIDY=${RUN_CLANG_TIDY:-run-clang-tidy}
command -v "$RUN_CLANG_TIDY" >/dev/null || { echo "check-tidy: $RUN_CLANG_TIDY not found (sh scripts/install-deps.sh --test)" >&2; exit 1; }
[ -f "$build/compile_commands.json" ] || { echo "check-tidy: $build/compile_commands.json not found (configure and build first)" >&2; exit 2; }
# Sources of the tree only: files the build generates are not ours to tidy.
log=$(mktemp)
db=$(mktemp -d)
trap 'rm -f "$log"; rm -rf "$db"' EXIT
# clang-tidy parses with clang, which does not know GCC's -fno-ipa-cp-clone.
sed 's/ -fno-ipa-cp-clone//g' "$build/compile_commands.json" >"$db/compile_commands.json"
if nice "$RUN_CLANG_TIDY" -p "$db" -j "${TIDY_JOBS:-2}" -quiet "^$src/(?!build)" >"$log" 2>&1; then
    echo "check-tidy: clean"
else
    grep -E '(warning|error):' "$log" | grep -v 'warnings generated' | sort -u >&2 || cat "$log" >&2
    echo "check-tidy: findings above (run clang-tidy -p $build FILE for the details)" >&2
    exit 1
fi
