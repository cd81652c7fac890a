#!/usr/bin/env bash
# Name lookups at a real resolver's pace: paced_resolver.py on 127.0.0.6 answers each name after
# what a recursive resolver takes (30 % 1-5 ms, 65 % 50-300 ms, 5 % 0.8-2 s; 10 % of names do not
# exist), optionally holding only so many questions at once; resolv.conf says timeout:2
# attempts:1. Every other site answers on the farm's nginx. orvaprobe -t 3s against curl
# --parallel-max 300 -m 3 (and OTHER_BUILD's orvaprobe, when given) on the same list: wall, CPU,
# peak memory, wrong verdicts and the most questions the resolver held at once.
#   bench/resolver.sh [BUILD_DIR] [OTHER_BUILD_DIR] [CASE ...]
# Cases: N[@LIMIT][:LOW-HIGH] (names, questions held at most, an even delay range in ms);
# default: 2000@40:50-300 2000:50-300 10000 10000@150 100000. CURL=0 leaves curl out; REPORT=1
# keeps the last run's report in bench/out/resolver/report.jsonl.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_cases resolver "2000@40:50-300 2000:50-300 10000 10000@150 100000" "$@"
"$here/farm.sh" start
res=
trap 'resolver_kill; "$here/farm.sh" stop' EXIT
printf 'nameserver 127.0.0.6\noptions timeout:2 attempts:1\n' >"$out/resolv.conf"

run_probe() { # LABEL BINARY
  ulimit -n 200000 2>/dev/null || true
  local report=; [ -n "${REPORT:-}" ] && report="--report '$out/report.jsonl'"
  in_ns "NO_COLOR=1 /usr/bin/time -o '$out/time' -f '%e %U %S %M' '$2' -t 3s $report check - <'$out/list.txt' 2>'$out/probe.err'" || true
  printf '%-22s %s wrong %d of %d\n' "$1" "$(figures "$out/time")" "$(probe_wrong)" "$n"
}
run_curl() {
  awk '{ printf "url = \"%s\"\noutput = \"/dev/null\"\n", $1 }' "$out/list.txt" >"$out/curl.cfg"
  in_ns "/usr/bin/time -o '$out/time' -f '%e %U %S %M' curl --parallel --parallel-max 300 -m 3 -s -K '$out/curl.cfg' -w '%{http_code}\n' >'$out/curl.out' 2>/dev/null" || true
  # curl writes its lines as transfers end: its verdicts are counted, not matched by site.
  local up expected_up
  up=$(grep -vc '^000' "$out/curl.out" || true)
  expected_up=$(grep -c ' up$' "$out/expected.txt" || true)
  printf '%-22s %s wrong %d of %d\n' "curl" "$(figures "$out/time")" "$(( up > expected_up ? up - expected_up : expected_up - up ))" "$n"
}

for c in "${cases[@]}"; do
  n=${c%%[@:]*}
  limit=; [[ $c == *@* ]] && { limit=${c#*@}; limit=${limit%%:*}; }
  delay=; [[ $c == *:* ]] && delay=${c#*:}
  echo "== $n names, resolver holds ${limit:-any number of} questions, delays ${delay:-like a resolver} ms"
  res_list "$n" 10
  for who in probe other curl; do
    [ "$who" = other ] && [ -z "$other" ] && continue
    [ "$who" = curl ] && { [ "${CURL:-1}" = 0 ] || [ "$n" -gt 20000 ]; } && continue
    resolver_start 127.0.0.6 "$limit" "$delay"
    case $who in
      probe) run_probe orvaprobe "$probe" ;;
      other) run_probe "orvaprobe (other)" "$other" ;;
      curl) run_curl ;;
    esac
    resolver_stop
  done
done
