#!/usr/bin/env bash
# Many names on one modest server, as on shared hosting and parking services: 2 000 names
# (*.shared.test, from dnsmasq on 127.0.0.3) all on 127.0.0.30:80, served by modest_server.py
# (backlog 128, about 400 accepts a second, 10-20 ms an answer). Every site is up; the script
# counts the sites reported down, for orvaprobe at -t 3s and at its default 30 s, and for curl
# --parallel at 300 and at 32 at a time (-m 3).
#   bench/shared.sh [BUILD_DIR] [N]        (default: build/release; 2000)
#   CURL=0 bench/shared.sh ...             orvaprobe alone
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_paths shared "${1:-}"
n=${2:-2000}
python3 "$here/modest_server.py" 127.0.0.30 80 --seconds 900 &
server=$!
names_on shared.test 127.0.0.30 127.0.0.3
trap 'kill $server $dns 2>/dev/null' EXIT
sleep 1
awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) printf "n%d.shared.test/\n", i }' >"$out/list.txt"

probe_list "orvaprobe -t 3s" "-t 3s"
probe_list "orvaprobe (default 30 s)" ""
probe_list "orvaprobe -t 3s --per-address 16" "-t 3s --per-address 16"
[ "${CURL:-1}" = 0 ] && exit 0
curl_list "curl --parallel-max 300 -m 3" 300 3
curl_list "curl --parallel-max 32 -m 3" 32 3
