#!/bin/sh
# Fails when a tracked C++ file differs from what clang-format (.clang-format
# at the top) makes of it, and names the places. To fix a file in place:
#   clang-format -i path/to/file.cpp
set -e
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
command -v "$CLANG_FORMAT" >/dev/null || { echo "check-format: $CLANG_FORMAT not found (sh scripts/install-deps.sh --test)" >&2; exit 1; }
git ls-files -z '*.cpp' '*.h' '*.hpp' '*.cc' | xargs -0 "$CLANG_FORMAT" --dry-run -Werror
echo "check-format: clean"
