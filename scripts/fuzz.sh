#!/usr/bin/env bash
# Fuzzes every libFuzzer target for a while and prints what each did.
#   scripts/fuzz.sh [SECONDS] [JOBS] [TARGET ...]
#   (default: 60 s per target, one target at a time, every target)
# Inputs that grew coverage are kept in build/fuzz/corpus/TARGET (the seeds in fuzz/corpus stay
# as they are); inputs that crash land in build/fuzz/crashes/. Make a found crash a seed of its
# target and a regular test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
jobs=${2:-1}
shift $(($# < 2 ? $# : 2))
"$root/scripts/setup.sh"
build=$root/build/fuzz
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DORVA_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzzers >/dev/null
mkdir -p "$build/crashes" "$build/logs"

fuzz_one() {
  local name=$1
  mkdir -p "$build/corpus/$name"
  "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$name-" "$build/corpus/$name" "$root/fuzz/corpus/$name" \
    >"$build/logs/$name.log" 2>&1 || true
  local runs cov crashes
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$name.log" | tail -n 1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$build/logs/$name.log" | tail -n 1)
  crashes=$(find "$build/crashes" -name "$name-*" | wc -l)
  printf '%-22s %8s s  executions %10s  %-22s  findings %d\n' "$name" "$seconds" "${runs:-?}" "${cov:-cov: ?}" "$crashes"
}

targets=${*:-$(find "$root/fuzz" -maxdepth 1 -name '*Fuzzer.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)}
running=0
for t in $targets; do
  fuzz_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait
found=$(find "$build/crashes" -type f | wc -l)
[ "$found" -eq 0 ] && echo "no findings" || { echo "findings in $build/crashes: $found"; exit 1; }
