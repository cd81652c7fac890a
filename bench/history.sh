#!/usr/bin/env bash
# The run history's cost: N sites (1 000 000) of the loopback farm (90 % answering on 50 ports,
# 2 % silent, 8 % refused) through standard input at -t 3s, without and with --history, in
# alternating pairs (PAIRS, 5): wall, CPU, peak memory and wrong verdicts of each run, the
# medians, and the history file's size after the first run; then more runs with the history
# until it has RUNS (25) of the list: its size after each, against the 21 runs' worth it may hold
# (the 20 kept whole, and the first run's new sites, kept as changes).
#   bench/history.sh [BUILD_DIR] [N] [PAIRS] [RUNS]
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_paths history "${1:-}"
n=${2:-1000000}
pairs=${3:-5}
runs=${4:-25}
"$here/farm.sh" start
trap '"$here/farm.sh" stop' EXIT
farm_list "$n"
history=$out/history.sqlite
rm -f "$history" "$history"-* "$out"/wall-* "$out"/cpu-* "$out"/peak-*
size() { stat -c %s "$history" | awk '{ printf "%.1f MB", $1 / 1e6 }'; }
one() { # label, extra flags -> one line
  bash -c "ulimit -n 200000 2>/dev/null; NO_COLOR=1 /usr/bin/time -o '$out/time' -f '%e %U %S %M' '$probe' -t 3s $2 check - <'$out/list.txt' 2>'$out/err' >'$out/out'" || true
  sed -n 's/.*\(Unreachable!\|Reachable!\).* domain=\(.*\)$/\2 \1/p' "$out/err" |
    sed 's/ Unreachable!$/ down/; s/ Reachable!$/ up/' | sort >"$out/verdicts.txt"
  read -r w u s m < <(tail -1 "$out/time")
  echo "$w" >>"$out/wall-$1"
  echo "$u + $s" | bc >>"$out/cpu-$1"
  echo "$m" >>"$out/peak-$1"
  printf '%-8s wall %6.2fs cpu %6.2fs peak %6.1f MB wrong %d%s\n' "$1" "$w" "$(echo "$u + $s" | bc)" \
    "$(echo "$m / 1024" | bc -l)" "$(comm -23 "$out/expected.txt" "$out/verdicts.txt" | wc -l)" \
    "$([ -s "$out/out" ] && echo "; said: $(head -c 200 "$out/out")")"
}
for p in $(seq "$pairs"); do
  one plain ""
  one history "--history $history"
  [ "$p" = 1 ] && echo "history after 1 run: $(size)"
done
median() { sort -n "$1" | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
for x in plain history; do
  printf 'median %-8s wall %s s, cpu %s s, peak %.1f MB\n' "$x" "$(median "$out/wall-$x")" \
    "$(median "$out/cpu-$x")" "$(echo "$(median "$out/peak-$x") / 1024" | bc -l)"
done
for r in $(seq $((pairs + 1)) "$runs"); do
  one "run $r" "--history $history" >/dev/null
  echo "history after $r runs: $(size), $(sqlite3 "$history" 'SELECT count(*) FROM verdicts') verdicts"
done
"$probe" --history "$history" history
