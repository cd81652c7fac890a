#!/usr/bin/env bash
# The run history's cost: N sites (1 000 000) of the loopback farm (90 % answering on 50 ports,
# 2 % silent, 8 % refused) through standard input at -t 3s, without and with --history, in
# alternating pairs (PAIRS, 5): wall, CPU, peak memory and wrong verdicts of each run, the
# medians, and the history file's size after the first run. Then RUNS (25) runs of N sites that
# fail at once (ftp://, an unsupported scheme: 13 s a run, where the farm takes two minutes) into
# a history of their own: its size after each, against the 21 runs' worth it may hold (the 20
# kept whole, and the first run's new sites, kept as its changes).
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
[ "$pairs" -gt 0 ] && for x in plain history; do
  printf 'median %-8s wall %s s, cpu %s s, peak %.1f MB\n' "$x" "$(median "$out/wall-$x")" \
    "$(median "$out/cpu-$x")" "$(echo "$(median "$out/peak-$x") / 1024" | bc -l)"
done
[ "$pairs" -gt 0 ] && "$probe" --history "$history" history
command -v sqlite3 >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends sqlite3 >/dev/null
growth=$out/growth.sqlite
rm -f "$growth" "$growth"-*
awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) printf "ftp://127.0.0.1/f%d\n", i }' >"$out/fast.txt"
for r in $(seq "$runs"); do
  NO_COLOR=1 /usr/bin/time -o "$out/time" -f '%e' "$probe" --history "$growth" check - <"$out/fast.txt" 2>/dev/null >/dev/null
  printf 'growth run %2d: %5.1f s, history %s, %s verdicts\n' "$r" "$(tail -1 "$out/time")" \
    "$(stat -c %s "$growth" | awk '{ printf "%.1f MB", $1 / 1e6 }')" "$(sqlite3 "$growth" 'SELECT count(*) FROM verdicts')"
done
"$probe" --history "$growth" history
