#!/usr/bin/env bash
# Names with two addresses, the first dead: N names (*.deadfirst.test, from dnsmasq on 127.0.0.5)
# each on 127.0.0.41 and 127.0.0.42, in that order. 127.0.0.41:80 is a listener whose queue is
# full and never accepted from, so every SYN to it is dropped (a dead member of a load-balanced
# name); 127.0.0.42:80 is modest_server.py. Every site is up by its second address. For orvaprobe
# at -t 3s and 10 s and for curl --parallel at 300 (-m 3 and -m 10): wall, CPU, peak memory and
# the sites reported down.
#   bench/deadfirst.sh [BUILD_DIR] [N]      (default: build/release; 1000)
#   CURL=0 bench/deadfirst.sh ...           orvaprobe alone
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_paths deadfirst "${1:-}"
n=${2:-1000}
python3 "$here/modest_server.py" 127.0.0.42 80 --seconds 900 &
server=$!
# Backlog 0 and two connections that are never accepted: the queue stays full.
python3 - <<'PY' &
import socket, time
dead = socket.socket()
dead.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
dead.bind(("127.0.0.41", 80))
dead.listen(0)
fill = []
for _ in range(2):
    c = socket.socket()
    c.setblocking(False)
    try:
        c.connect(("127.0.0.41", 80))
    except BlockingIOError:
        pass
    fill.append(c)
time.sleep(900)
PY
blackhole=$!
names_on deadfirst.test "127.0.0.41 127.0.0.42" 127.0.0.5
trap 'kill $server $blackhole $dns 2>/dev/null' EXIT
sleep 1
awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) printf "n%d.deadfirst.test/\n", i }' >"$out/list.txt"

probe_list "orvaprobe -t 3s" "-t 3s"
probe_list "orvaprobe -t 10s" "-t 10s"
[ "${CURL:-1}" = 0 ] && exit 0
curl_list "curl --parallel-max 300 -m 3" 300 3
curl_list "curl --parallel-max 300 -m 10" 300 10
