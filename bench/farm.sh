#!/usr/bin/env bash
# A loopback site farm for the benchmarks: nginx answering on 50 ports, silent listeners
# that never answer on 10 ports, and 100 ports where nothing listens (refused).
#   bench/farm.sh start | stop
# Only 127.0.0.1 is used. Run as root on Debian 12 (installs nginx-light if missing).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
state=$here/out/farm
ANSWER_PORTS=$(seq 20000 20049)
SILENT_PORTS=$(seq 21000 21009)

start() {
  command -v nginx >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nginx-light >/dev/null
  mkdir -p "$state"
  {
    echo "worker_processes 2; worker_rlimit_nofile 200000; pid $state/nginx.pid; error_log $state/error.log;"
    echo "events { worker_connections 100000; multi_accept on; }"
    echo "http { access_log off; client_body_temp_path $state; proxy_temp_path $state; fastcgi_temp_path $state; uwsgi_temp_path $state; scgi_temp_path $state;"
    echo "  server {"
    for p in $ANSWER_PORTS; do echo "    listen 127.0.0.1:$p backlog=16384;"; done
    echo "    location / { return 200 \"ok\n\"; }"
    echo "  }"
    echo "}"
  } >"$state/nginx.conf"
  ulimit -n 200000 2>/dev/null || true
  nginx -c "$state/nginx.conf"
  # Silent sites: the kernel completes the connection, nobody ever reads or answers.
  python3 - "$state/silent.pid" $SILENT_PORTS <<'PY' &
import os, socket, sys, time
socks = []
for port in sys.argv[2:]:
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", int(port))); s.listen(16384); socks.append(s)
open(sys.argv[1], "w").write(str(os.getpid()))
time.sleep(3600)
PY
  sleep 1
  echo "farm: nginx on 20000-20049, silent on 21000-21009, refused on 22000-22099"
}

stop() {
  [ -f "$state/nginx.pid" ] && kill "$(cat "$state/nginx.pid")" 2>/dev/null || true
  [ -f "$state/silent.pid" ] && kill "$(cat "$state/silent.pid")" 2>/dev/null || true
  rm -f "$state/nginx.pid" "$state/silent.pid"
}

case "${1:-}" in
  start) stop; start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
