#!/usr/bin/env bash
# orvaprobe against curl's own parallel mode (300 at a time) on the loopback farm.
#   bench/checker.sh [BUILD_DIR]     (default: build/release; starts and stops the farm)
#   CURL=0 bench/checker.sh ...      orvaprobe alone (for before-and-after runs)
#   LARGE=1 bench/checker.sh ...     also 200 000 and 1 000 000 sites (through standard input)
#   BUSY=1 bench/checker.sh ...      with one core kept busy by another process all along
# Lists: N sites, 90 % answering, 2 % silent, 8 % refused, time-out 3 s. Prints wall time,
# CPU time and peak memory of both, and checks every verdict against the expected one.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_paths checker "${1:-}"
"$here/farm.sh" start
trap '"$here/farm.sh" stop' EXIT

make_list() { # N -> list file with the expected verdict beside each site
  awk -v n="$1" 'BEGIN {
    for (i = 0; i < n; i++) {
      k = i % 50;
      if (k == 0) printf "127.0.0.1:%d/s%d down\n", 21000 + (i / 50) % 10, i;           # 2 % silent
      else if (k <= 4) printf "127.0.0.1:%d/r%d down\n", 22000 + i % 100, i;             # 8 % refused
      else printf "127.0.0.1:%d/a%d up\n", 20000 + i % 50, i;                            # 90 % answer
    } }' >"$out/expected-$1.txt"
  cut -d' ' -f1 "$out/expected-$1.txt" >"$out/list-$1.txt"
}

verdicts_probe() { # stderr of orvaprobe -> "site up|down"
  sed -n 's/.*\(Unreachable!\|Reachable!\).* domain=\(.*\)$/\2 \1/p' "$1" |
    sed 's/ Unreachable!$/ down/; s/ Reachable!$/ up/' | sort
}

run_case() { # N, label, extra shell prefix
  local n=$1 label=$2 prefix=${3:-}
  make_list "$n"
  sort "$out/expected-$n.txt" >"$out/expected-sorted.txt"
  # orvaprobe: the list through standard input
  NO_COLOR=1 bash -c "$prefix /usr/bin/time -o '$out/time-probe' -f '%e %U %S %M' '$probe' -t 3s check - <'$out/list-$n.txt' 2>'$out/probe.err'"
  verdicts_probe "$out/probe.err" >"$out/probe-verdicts.txt"
  local wrong_probe
  wrong_probe=$(comm -23 "$out/expected-sorted.txt" "$out/probe-verdicts.txt" | wc -l)
  read -r pw pu ps pm < <(tail -1 "$out/time-probe")
  if [ "${CURL:-1}" = 0 ]; then
    printf '%-28s orvaprobe: wall %6.2fs cpu %6.2fs peak %6.1f MB wrong %d\n' \
      "$label" "$pw" "$(echo "$pu + $ps" | bc)" "$(echo "$pm / 1024" | bc -l)" "$wrong_probe"
    return
  fi
  # curl --parallel, the same list
  awk '{ printf "url = \"http://%s\"\noutput = \"/dev/null\"\n", $1 }' "$out/list-$n.txt" >"$out/curl.cfg"
  bash -c "$prefix /usr/bin/time -o '$out/time-curl' -f '%e %U %S %M' curl --parallel --parallel-max 300 -m 3 -s -K '$out/curl.cfg' -w '%{http_code} %{url}\n' >'$out/curl.out' 2>/dev/null" || true
  awk '{ sub("^http://", "", $2); print $2, ($1 == "000" ? "down" : "up") }' "$out/curl.out" | sort >"$out/curl-verdicts.txt"
  local wrong_curl
  wrong_curl=$(comm -23 "$out/expected-sorted.txt" "$out/curl-verdicts.txt" | wc -l)
  read -r cw cu cs cm < <(tail -1 "$out/time-curl")
  printf '%-28s orvaprobe: wall %6.2fs cpu %6.2fs peak %6.1f MB wrong %d | curl: wall %6.2fs cpu %6.2fs peak %6.1f MB wrong %d | wall ratio %.2f\n' \
    "$label" "$pw" "$(echo "$pu + $ps" | bc)" "$(echo "$pm / 1024" | bc -l)" "$wrong_probe" \
    "$cw" "$(echo "$cu + $cs" | bc)" "$(echo "$cm / 1024" | bc -l)" "$wrong_curl" "$(echo "$pw / $cw" | bc -l)"
}

if [ "${BUSY:-0}" = 1 ]; then
  (while :; do :; done) &
  busy=$!
  trap 'kill $busy 2>/dev/null; "$here/farm.sh" stop' EXIT
fi
run_case 10000 "10000 sites"
run_case 50000 "50000 sites" "ulimit -n 200000 2>/dev/null;"
run_case 10000 "10000 sites, ulimit -n 1024" "ulimit -n 1024;"
if [ "${LARGE:-0}" = 1 ]; then
  run_case 200000 "200000 sites" "ulimit -n 200000 2>/dev/null;"
  run_case 1000000 "1000000 sites" "ulimit -n 200000 2>/dev/null;"
fi
