#!/usr/bin/env bash
# Name lookups: 5000 sites under distinct names, served by dnsmasq on 127.0.0.2 that a
# private mount namespace puts in /etc/resolv.conf for the checker alone.
#   bench/dns.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_paths dns "${1:-}"
command -v dnsmasq >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends dnsmasq-base >/dev/null
"$here/farm.sh" start
dnsmasq --keep-in-foreground --no-resolv --no-hosts --listen-address=127.0.0.2 --bind-interfaces \
  --port=53 --address=/bench.test/127.0.0.1 --pid-file="$out/dnsmasq.pid" --log-facility=- \
  >"$out/dnsmasq.log" 2>&1 &
dns=$!
trap 'kill $dns 2>/dev/null; "$here/farm.sh" stop' EXIT
sleep 1
echo "nameserver 127.0.0.2" >"$out/resolv.conf"
awk 'BEGIN { for (i = 0; i < 5000; i++) printf "site%d.bench.test:%d/\n", i, 20000 + i % 50 }' >"$out/list.txt"
unshare -m bash -c "mount --bind '$out/resolv.conf' /etc/resolv.conf &&
  /usr/bin/time -o '$out/time' -f '%e %U %S %M' '$probe' -t 10s check - <'$out/list.txt' 2>'$out/probe.err'"
up=$(grep -c ' Reachable!' "$out/probe.err" || true)
down=$(grep -c 'Unreachable!' "$out/probe.err" || true)
read -r w u s m <"$out/time"
printf '5000 distinct names: up %d, down %d (all 5000 should be up); wall %.2fs cpu %.2fs peak %.1f MB\n' \
  "$up" "$down" "$w" "$(echo "$u + $s" | bc)" "$(echo "$m / 1024" | bc -l)"
