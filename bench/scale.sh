#!/usr/bin/env bash
# Two builds of orvaprobe paired on one large plain list (-t 3s, through standard input),
# alternating, PAIRS times: wall, CPU, peak memory and wrong verdicts of each run, then each
# build's median wall time.
#   bench/scale.sh BUILD_A BUILD_B [N] [PAIRS]     (default 200000 sites, 5 pairs)
# SHAPE=farm (the default): the loopback farm, 90 % answering on 50 ports, 2 % silent, 8 % refused.
# SHAPE=crowded: most sites on one address among many ports, and many on each silent address:
#   45 % 127.31.{1,2}.H/N (500 addresses, port 80), 34 % 127.31.0.1:P/N (100 ports),
#   8 % names of 127.31.0.1 on those ports, 2 % HTTPS under names on 127.31.0.1:443 (a test CA
#   beside the system's bundle), all nginx; 8 % refused on 250 addresses of 127.32.0.0/24,
#   1 % names that do not exist, 2 % on 127.33.0.1-8:80, which accept and never answer. Names
#   from dnsmasq on 127.0.0.7, put in front of both builds by a private mount namespace.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_paths scale "$1"
other=$2/checker/orvaprobe
n=${3:-200000}
pairs=${4:-5}
[ -x "$other" ] || { echo "no orvaprobe in $2" >&2; exit 1; }
crowded_start() {
  command -v nginx >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nginx-light >/dev/null
  command -v dnsmasq >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends dnsmasq-base >/dev/null
  if [ ! -f "$out/bundle.pem" ]; then
    (cd "$out" &&
      openssl ecparam -name prime256v1 -genkey -noout -out ca.key &&
      openssl req -x509 -new -key ca.key -days 3650 -subj "/CN=Orvalink scale CA" -out ca.pem &&
      openssl ecparam -name prime256v1 -genkey -noout -out site.key &&
      openssl req -new -key site.key -subj "/CN=scale.test" -out site.csr &&
      printf 'subjectAltName=DNS:scale.test,DNS:*.scale.test\n' >site.ext &&
      openssl x509 -req -in site.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 -extfile site.ext -out site.pem &&
      cat /etc/ssl/certs/ca-certificates.crt ca.pem >bundle.pem) >/dev/null 2>&1
  fi
  {
    echo "worker_processes 2; worker_rlimit_nofile 200000; pid $out/nginx.pid; error_log $out/error.log crit;"
    echo "events { worker_connections 100000; multi_accept on; }"
    echo "http { access_log off; client_body_temp_path $out; proxy_temp_path $out; fastcgi_temp_path $out; uwsgi_temp_path $out; scgi_temp_path $out;"
    echo "  server {"
    for a in 1 2; do for h in $(seq 1 250); do echo "    listen 127.31.$a.$h:80 backlog=16384;"; done; done
    for p in $(seq 30000 30099); do echo "    listen 127.31.0.1:$p backlog=16384;"; done
    echo "    listen 127.31.0.1:443 ssl backlog=16384; ssl_certificate $out/site.pem; ssl_certificate_key $out/site.key;"
    echo "    location / { return 200 \"ok\n\"; }"
    echo "  }"
    echo "}"
  } >"$out/nginx.conf"
  ulimit -n 200000 2>/dev/null || true
  nginx -c "$out/nginx.conf"
  python3 - "$out/silent.pid" <<'PY' &
import os, socket, sys, time
socks = []
for h in range(1, 9):
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.33.0.%d" % h, 80)); s.listen(16384); socks.append(s)
open(sys.argv[1], "w").write(str(os.getpid()))
time.sleep(7200)
PY
  dnsmasq --keep-in-foreground --no-resolv --no-hosts --listen-address=127.0.0.7 --bind-interfaces \
    --port=53 --address=/scale.test/127.31.0.1 --address=/nx.scale.test/ --cache-size=10000 \
    --pid-file="$out/dnsmasq.pid" >"$out/dnsmasq.log" 2>&1 &
  dns=$!
  echo "nameserver 127.0.0.7" >"$out/resolv.conf"
  sleep 1
}
crowded_stop() {
  [ -f "$out/nginx.pid" ] && kill "$(cat "$out/nginx.pid")" 2>/dev/null || true
  [ -f "$out/silent.pid" ] && kill "$(cat "$out/silent.pid")" 2>/dev/null || true
  kill "${dns:-}" 2>/dev/null || true
  rm -f "$out/nginx.pid" "$out/silent.pid"
}
if [ "${SHAPE:-farm}" = crowded ]; then
  crowded_stop
  crowded_start
  trap crowded_stop EXIT
  awk -v n="$n" 'BEGIN {
    for (i = 0; i < n; i++) {
      k = i % 100; j = int(i / 100);
      if (k < 45) printf "127.31.%d.%d/a%d up\n", 1 + i % 2, 1 + int(i / 2) % 250, i;
      else if (k < 79) printf "127.31.0.1:%d/p%d up\n", 30000 + j % 100, i;
      else if (k < 87) printf "n%d.scale.test:%d/ up\n", i, 30000 + j % 100;
      else if (k < 89) printf "https://t%d.scale.test/ up\n", i;
      else if (k < 97) printf "127.32.0.%d/r%d down\n", 1 + j % 250, i;
      else if (k < 98) printf "x%d.nx.scale.test/ down\n", i;
      else printf "127.33.0.%d/s%d down\n", 1 + j % 8, i;
    } }' >"$out/expected-in-order.txt"
  cut -d' ' -f1 "$out/expected-in-order.txt" >"$out/list.txt"
  sort "$out/expected-in-order.txt" >"$out/expected.txt"
  run() { unshare -m bash -c "mount --bind '$out/resolv.conf' /etc/resolv.conf && export SSL_CERT_FILE='$out/bundle.pem' && $1"; }
else
  "$here/farm.sh" start
  trap '"$here/farm.sh" stop' EXIT
  farm_list "$n"
  run() { bash -c "$1"; }
fi
one() { # label, binary -> one line; appends the wall time to $out/wall-LABEL
  run "ulimit -n 200000 2>/dev/null; NO_COLOR=1 /usr/bin/time -o '$out/time' -f '%e %U %S %M' '$2' -t 3s check - <'$out/list.txt' 2>'$out/err'" || true
  sed -n 's/.*\(Unreachable!\|Reachable!\).* domain=\(.*\)$/\2 \1/p' "$out/err" |
    sed 's/ Unreachable!$/ down/; s/ Reachable!$/ up/' | sort >"$out/verdicts.txt"
  read -r w u s m < <(tail -1 "$out/time")
  echo "$w" >>"$out/wall-$1"
  echo "$u + $s" | bc >>"$out/cpu-$1"
  printf '%-3s wall %6.2fs cpu %6.2fs peak %6.1f MB wrong %d\n' "$1" "$w" "$(echo "$u + $s" | bc)" \
    "$(echo "$m / 1024" | bc -l)" "$(comm -23 "$out/expected.txt" "$out/verdicts.txt" | wc -l)"
}
rm -f "$out"/wall-* "$out"/cpu-*
for _ in $(seq "$pairs"); do
  one A "$probe"
  one B "$other"
done
median() { sort -n "$1" | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
for x in A B; do printf 'median %s: wall %s s, cpu %s s\n' "$x" "$(median "$out/wall-$x")" "$(median "$out/cpu-$x")"; done
