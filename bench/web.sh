#!/usr/bin/env bash
# orvaprobe against curl's parallel mode (300 at a time, following redirects) on web-shaped lists:
# 60 % https:// under names of their own, 15 % plain names that move to HTTPS under another
# name, 10 % many paths on one HTTPS name, 5 % HTTPS to an address literal, 10 % down (refused,
# no such name, a TLS port that never answers, a certificate for another name).
# SSL_CERT_FILE is the system's CA bundle plus the farm's CA.
#   bench/web.sh [BUILD_DIR] [N ...]       (default: build/release; 2000 10000)
#   CURL=0 bench/web.sh ...                orvaprobe alone (for before-and-after runs)
#   BUSY=1 bench/web.sh ...                with one core kept busy by another process all along
# Also: the CPU that curl needs per HTTPS site with a one-certificate CA file (a bare handshake).
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_paths web "${1:-}"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(2000 10000)
farm=$here/out/webfarm
"$here/webfarm.sh" start
trap '"$here/webfarm.sh" stop' EXIT

make_list() { # N -> list with the expected verdict beside each site
  awk -v n="$1" 'BEGIN {
    for (i = 0; i < n; i++) {
      k = i % 20;
      if (k < 12)       printf "https://s%d.web.test/ up\n", i;
      else if (k < 15)  printf "m%d.move.test up\n", i;
      else if (k < 17)  printf "https://paths.web.test/p%d up\n", i;
      else if (k == 17) printf "https://127.0.0.11/l%d up\n", i;
      else {
        d = int(i / 20) % 4;
        if (d == 0)      printf "https://r%d.refused.test/ down\n", i;
        else if (d == 1) printf "https://n%d.nx.test/ down\n", i;
        else if (d == 2) printf "https://q%d.silent.test/ down\n", i;
        else             printf "https://b%d.badname.test/ down\n", i;
      }
    } }' >"$out/expected-$1.txt"
  cut -d' ' -f1 "$out/expected-$1.txt" >"$out/list-$1.txt"
}

# Runs a command in a mount namespace whose /etc/resolv.conf names the farm's resolver.
in_farm() { unshare -m bash -c "mount --bind '$farm/resolv.conf' /etc/resolv.conf && $1"; }

run_probe() { # N
  local n=$1
  in_farm "NO_COLOR=1 SSL_CERT_FILE='$farm/bundle.pem' /usr/bin/time -o '$out/time-probe' -f '%e %U %S %M' \
    '$probe' -t 3s --report '$out/report.jsonl' check - <'$out/list-$n.txt' 2>'$out/probe.err'"
  sed -n 's/.*\(Unreachable!\|Reachable!\).* domain=\(.*\)$/\2 \1/p' "$out/probe.err" |
    sed 's/ Unreachable!$/ down/; s/ Reachable!$/ up/' | sort >"$out/probe-verdicts.txt"
}

run_curl() { # N CAFILE LIST -> verdicts in curl-verdicts.txt
  awk '{ u = $1; if (u !~ /^https?:\/\//) u = "http://" u; printf "url = \"%s\"\noutput = \"/dev/null\"\n", u }' "$3" >"$out/curl.cfg"
  in_farm "/usr/bin/time -o '$out/time-curl' -f '%e %U %S %M' curl --parallel --parallel-max 300 -m 3 -L -s \
    --cacert '$2' -K '$out/curl.cfg' -w '%{http_code} %{url}\n' >'$out/curl.out' 2>/dev/null" || true
  awk '{ u = $2; if (u ~ /^http:\/\//) sub("^http://", "", u); print u, ($1 == "000" ? "down" : "up") }' "$out/curl.out" | sort >"$out/curl-verdicts.txt"
}

figures() { read -r w u s m < <(tail -n 1 "$1"); printf 'wall %6.2fs cpu %6.2fs peak %6.1f MB' "$w" "$(echo "$u + $s" | bc)" "$(echo "$m / 1024" | bc -l)"; }

if [ "${BUSY:-0}" = 1 ]; then
  (while :; do :; done) &
  busy=$!
  trap 'kill $busy 2>/dev/null; "$here/webfarm.sh" stop' EXIT
fi
for n in "${sizes[@]}"; do
  make_list "$n"
  sort "$out/expected-$n.txt" >"$out/expected-sorted.txt"
  run_probe "$n"
  wrong_probe=$(comm -23 "$out/expected-sorted.txt" "$out/probe-verdicts.txt" | wc -l)
  lines=$(wc -l <"$out/report.jsonl")
  if [ "${CURL:-1}" = 0 ]; then
    printf '%6d web sites  orvaprobe: %s wrong %d (report %d lines)\n' "$n" \
      "$(figures "$out/time-probe")" "$wrong_probe" "$lines"
    continue
  fi
  run_curl "$n" "$farm/bundle.pem" "$out/list-$n.txt"
  wrong_curl=$(comm -23 "$out/expected-sorted.txt" "$out/curl-verdicts.txt" | wc -l)
  printf '%6d web sites  orvaprobe: %s wrong %d (report %d lines) | curl: %s wrong %d\n' "$n" \
    "$(figures "$out/time-probe")" "$wrong_probe" "$lines" "$(figures "$out/time-curl")" "$wrong_curl"
done
[ "${CURL:-1}" = 0 ] && exit 0

# What a bare handshake costs: curl on HTTPS sites that all answer, first with a one-certificate
# CA file, then orvaprobe on the same sites with the whole bundle.
awk 'BEGIN { for (i = 0; i < 2000; i++) printf "https://h%d.web.test/\n", i }' >"$out/https-only.txt"
run_curl 2000 "$farm/ca.pem" "$out/https-only.txt"
read -r _ cu cs _ < <(tail -n 1 "$out/time-curl")
in_farm "NO_COLOR=1 SSL_CERT_FILE='$farm/bundle.pem' /usr/bin/time -o '$out/time-probe' -f '%e %U %S %M' \
  '$probe' -t 3s check - <'$out/https-only.txt' 2>'$out/probe.err'"
read -r _ pu ps _ < <(tail -n 1 "$out/time-probe")
up=$(grep -c ' Reachable!' "$out/probe.err" || true)
printf 'CPU per HTTPS site: curl with a one-certificate CA file %.2f ms; orvaprobe with the bundle %.2f ms (%d of 2000 up); ratio %.2f\n' \
  "$(echo "($cu + $cs) / 2" | bc -l)" "$(echo "($pu + $ps) / 2" | bc -l)" "$up" "$(echo "($pu + $ps) / ($cu + $cs)" | bc -l)"
