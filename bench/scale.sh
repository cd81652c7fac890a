#!/usr/bin/env bash
# Two builds of orvaprobe paired on one large plain list of the loopback farm (90 % answering,
# 2 % silent, 8 % refused, -t 3s, through standard input), alternating, PAIRS times: wall, CPU,
# peak memory and wrong verdicts of each run, then each build's median wall time.
#   bench/scale.sh BUILD_A BUILD_B [N] [PAIRS]     (default 200000 sites, 5 pairs)
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_paths scale "$1"
other=$2/checker/orvaprobe
n=${3:-200000}
pairs=${4:-5}
[ -x "$other" ] || { echo "no orvaprobe in $2" >&2; exit 1; }
"$here/farm.sh" start
trap '"$here/farm.sh" stop' EXIT
awk -v n="$n" 'BEGIN {
  for (i = 0; i < n; i++) {
    k = i % 50;
    if (k == 0) printf "127.0.0.1:%d/s%d down\n", 21000 + (i / 50) % 10, i;
    else if (k <= 4) printf "127.0.0.1:%d/r%d down\n", 22000 + i % 100, i;
    else printf "127.0.0.1:%d/a%d up\n", 20000 + i % 50, i;
  } }' | sort >"$out/expected.txt"
cut -d' ' -f1 "$out/expected.txt" >"$out/list.txt"
one() { # label, binary -> one line; appends the wall time to $out/wall-LABEL
  ulimit -n 200000 2>/dev/null || true
  NO_COLOR=1 /usr/bin/time -o "$out/time" -f '%e %U %S %M' "$2" -t 3s check - <"$out/list.txt" 2>"$out/err" || true
  sed -n 's/.*\(Unreachable!\|Reachable!\).* domain=\(.*\)$/\2 \1/p' "$out/err" |
    sed 's/ Unreachable!$/ down/; s/ Reachable!$/ up/' | sort >"$out/verdicts.txt"
  read -r w u s m < <(tail -1 "$out/time")
  echo "$w" >>"$out/wall-$1"
  printf '%-3s wall %6.2fs cpu %6.2fs peak %6.1f MB wrong %d\n' "$1" "$w" "$(echo "$u + $s" | bc)" \
    "$(echo "$m / 1024" | bc -l)" "$(comm -23 "$out/expected.txt" "$out/verdicts.txt" | wc -l)"
}
rm -f "$out"/wall-*
for _ in $(seq "$pairs"); do
  one A "$probe"
  one B "$other"
done
for x in A B; do printf 'median wall %s: %s s\n' "$x" "$(sort -n "$out/wall-$x" | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')"; done
