#!/usr/bin/env bash
# A loopback farm shaped like the web: HTTPS under names of their own (TLS with SNI, HTTP/2
# offered, ECDSA keys from a test CA), plain names that answer "301 -> https://<another name>/",
# and sites that must be down. Names come from dnsmasq on 127.0.0.2; the benchmark puts it in
# front of the checker with a private mount namespace.
#   bench/webfarm.sh start | stop
# Addresses: 127.0.0.11 HTTPS (*.web.test, and *.badname.test with a certificate for another
# name), 127.0.0.12 port 80 (*.move.test -> https://*.web.test/), 127.0.0.15 nothing listens
# (*.refused.test), 127.0.0.16 accepts TLS connections and never answers (*.silent.test);
# *.nx.test does not exist. Only 127.0.0.0/8 is used. Run as root on Debian 12.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
state=$here/out/webfarm

make_certificates() {
  [ -f "$state/bundle.pem" ] && return
  cd "$state"
  openssl ecparam -name prime256v1 -genkey -noout -out ca.key
  openssl req -x509 -new -key ca.key -days 3650 -subj "/CN=Orvalink bench CA" -out ca.pem
  for which in web other; do
    openssl ecparam -name prime256v1 -genkey -noout -out $which.key
  done
  openssl req -new -key web.key -subj "/CN=web.test" -out web.csr
  printf 'subjectAltName=DNS:web.test,DNS:*.web.test,IP:127.0.0.11\n' >web.ext
  openssl x509 -req -in web.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 -extfile web.ext -out web.pem
  openssl req -new -key other.key -subj "/CN=other.invalid" -out other.csr
  printf 'subjectAltName=DNS:other.invalid\n' >other.ext
  openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 -extfile other.ext -out other.pem
  # The system's store plus our CA, as a desktop's SSL_CERT_FILE would hold.
  cat /etc/ssl/certs/ca-certificates.crt ca.pem >bundle.pem
  cd - >/dev/null
}

start() {
  command -v nginx >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nginx-light >/dev/null
  command -v dnsmasq >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends dnsmasq-base >/dev/null
  mkdir -p "$state"
  make_certificates >/dev/null 2>&1
  { nginx_head "$state"; cat <<EOF
  server {
    listen 127.0.0.11:443 ssl http2 backlog=16384 default_server;
    server_name web.test *.web.test 127.0.0.11;
    ssl_certificate $state/web.pem; ssl_certificate_key $state/web.key;
    location / { return 200 "ok\n"; }
  }
  server {
    listen 127.0.0.11:443 ssl http2;
    server_name *.badname.test;
    ssl_certificate $state/other.pem; ssl_certificate_key $state/other.key;
    location / { return 200 "ok\n"; }
  }
  server {
    listen 127.0.0.12:80 backlog=16384;
    server_name ~^(?<name>.+)\.move\.test\$;
    return 301 https://\$name.web.test/;
  }
}
EOF
  } >"$state/nginx.conf"
  ulimit -n 200000 2>/dev/null || true
  nginx -c "$state/nginx.conf"
  # A TLS port that accepts and never says a word back.
  python3 - "$state/silent.pid" <<'PY' &
import os, socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.16", 443)); s.listen(16384)
open(sys.argv[1], "w").write(str(os.getpid()))
time.sleep(3600)
PY
  dnsmasq --no-resolv --no-hosts --listen-address=127.0.0.2 --bind-interfaces --port=53 \
    --address=/web.test/127.0.0.11 --address=/badname.test/127.0.0.11 --address=/move.test/127.0.0.12 \
    --address=/refused.test/127.0.0.15 --address=/silent.test/127.0.0.16 --local=/nx.test/ \
    --dns-forward-max=1000 --cache-size=10000 --pid-file="$state/dnsmasq.pid"
  echo "nameserver 127.0.0.2" >"$state/resolv.conf"
  sleep 1
  echo "webfarm: up; resolver 127.0.0.2 ($state/resolv.conf), CA bundle $state/bundle.pem" >&2
}

stop() {
  for p in nginx silent dnsmasq; do
    [ -f "$state/$p.pid" ] && kill "$(cat "$state/$p.pid")" 2>/dev/null || true
    rm -f "$state/$p.pid"
  done
}

case "${1:-}" in
  start) stop; start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
