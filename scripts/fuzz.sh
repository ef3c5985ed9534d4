#!/bin/sh
# Runs every fuzz target of the fuzz preset for a bounded time on a working
# copy of its seed corpus (the committed seeds stay as they are). Usage:
#   sh scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]   (default 25 s, all five)
# An input that crashes, leaks, hangs or breaks a property is kept in
# build/fuzz/findings/ and the script fails.
set -e
cd "$(dirname "$0")/.."
seconds=${1:-25}
[ $# -gt 0 ] && shift
targets=${*:-"image compile midi decompile payload"}
findings=build/fuzz/findings
mkdir -p "$findings"
for t in $targets; do
  case $t in
    decompile) dict=image ;;
    *) dict=$t ;;
  esac
  work=build/fuzz/work/$t
  mkdir -p "$work"
  cp fuzz/corpus/$t/* "$work"/
  echo "fuzz_$t: $seconds s"
  nice build/fuzz/fuzz/fuzz_$t "$work" -dict=fuzz/$dict.dict -max_len=4096 -timeout=20 \
    -rss_limit_mb=2048 -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/$t-" 2>build/fuzz/$t.log || {
    tail -n 40 build/fuzz/$t.log >&2
    echo "fuzz_$t: a finding; the input is in $findings/" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units|^stat::average_exec_per_sec' build/fuzz/$t.log | tr '\n' ' '
  echo
done
