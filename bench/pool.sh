#!/usr/bin/env bash
# Slow dynamic sites that share one server: N names (*.pool.test, from dnsmasq on 127.0.0.4) all
# on 127.0.0.31:80, served by pool_server.py (W workers, each request FASTEST-SLOWEST seconds,
# listen queue 128). Every site is up. For orvaprobe and for curl --parallel-max 16 at each
# time-out: wall time, CPU, peak memory and the sites reported down; and the pool's own time
# (N x mean request time / W), which no client can beat.
#   bench/pool.sh [BUILD_DIR] [N] [W] [FASTEST] [SLOWEST]   (default: build/release 1000 20 0.3 1.5)
#   TIMEOUTS="3 10 30" CURL=0 bench/pool.sh ...
#   The last orvaprobe run's report: bench/out/pool/report.jsonl (why a site was down).
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_paths pool "${1:-}"
n=${2:-1000}
workers=${3:-20}
fastest=${4:-0.3}
slowest=${5:-1.5}
python3 "$here/pool_server.py" 127.0.0.31 80 --workers "$workers" --fastest "$fastest" \
  --slowest "$slowest" --seconds 3600 &
server=$!
names_on pool.test 127.0.0.31 127.0.0.4
trap 'kill $server $dns 2>/dev/null' EXIT
sleep 1
awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) printf "n%d.pool.test/\n", i }' >"$out/list.txt"
printf 'pool: %d names, %d workers, %s-%s s a request: its own time %.1f s\n' "$n" "$workers" \
  "$fastest" "$slowest" "$(echo "$n * ($fastest + $slowest) / 2 / $workers" | bc -l)"
for t in ${TIMEOUTS:-3 10 30}; do
  in_ns "NO_COLOR=1 /usr/bin/time -o '$out/time' -f '%e %U %S %M' '$probe' -t ${t}s --report '$out/report.jsonl' check - <'$out/list.txt' 2>'$out/probe.err'" || true
  printf '%-30s %s down %d of %d\n' "orvaprobe -t ${t}s" "$(figures "$out/time")" "$(grep -c 'Unreachable!' "$out/probe.err" || true)" "$n"
  [ "${CURL:-1}" = 0 ] && continue
  awk '{ printf "url = \"http://%s\"\noutput = \"/dev/null\"\n", $1 }' "$out/list.txt" >"$out/curl.cfg"
  in_ns "/usr/bin/time -o '$out/time' -f '%e %U %S %M' curl --parallel --parallel-max 16 -m $t -s -K '$out/curl.cfg' -w '%{http_code}\n' >'$out/curl.out' 2>/dev/null" || true
  printf '%-30s %s down %d of %d\n' "curl --parallel-max 16 -m $t" "$(figures "$out/time")" "$(grep -c '^000' "$out/curl.out" || true)" "$n"
done
