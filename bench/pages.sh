#!/usr/bin/env bash
# orvaprobe on sites whose pages are real-sized (20-100 KiB of HTML), beside another build: what
# reading the signs of marked sites in every page costs. Today's web farms answer a few bytes;
# real pages take TLS records, decoding and scanning. 80 % of the sites are https:// (HTTP/2)
# under names of their own; half the pages are sent gzip-encoded to a client that asks for it,
# the rest plain, 15 % of all chunked (over http://); 2 % are parking pages.
# A build that does not ask for gzip gets every page plain, as such a client would on the web.
#   bench/pages.sh [BUILD_DIR] [OTHER_BUILD_DIR] [N] [ROUNDS]
#     (default: build/release, no other build, 5000 sites, 3 rounds; the two builds take turns at going first)
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_paths pages "${1:-}"
other=${2:-}
n=${3:-5000}
rounds=${4:-3}

pages=$out/www
make_farm() {
  mkdir -p "$pages/plain" "$pages/gz" "$pages/chunked"
  if [ ! -f "$out/site.pem" ]; then
    (cd "$out"
     openssl ecparam -name prime256v1 -genkey -noout -out ca.key
     openssl req -x509 -new -key ca.key -days 3650 -subj "/CN=Orvalink pages CA" -out ca.pem
     openssl ecparam -name prime256v1 -genkey -noout -out site.key
     openssl req -new -key site.key -subj "/CN=pages.test" -out site.csr
     printf 'subjectAltName=DNS:pages.test,DNS:*.pages.test\n' >site.ext
     openssl x509 -req -in site.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
       -extfile site.ext -out site.pem
     cat /etc/ssl/certs/ca-certificates.crt ca.pem >bundle.pem) >/dev/null 2>&1
  fi
  # Forty pages of HTML-shaped text from 20 to 100 KiB (about as compressible as real pages),
  # and two parking pages; each also pre-compressed for the gzip half.
  python3 - "$pages" <<'PY'
import gzip, os, random, sys
root = sys.argv[1]
rnd = random.Random(7)
words = ("the of and to in for is on that by this with you it not or be are from at as your all "
         "have new more an was we will home can us about if page my has search free but our one "
         "other do no information time they site he up may what which their news out use any "
         "there see only so his when contact here business who web also now help get pm view "
         "online first am been would how were me services some these click its like service").split()
def page(size):
    parts = ["<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>",
             " ".join(rnd.choice(words) for _ in range(6)), "</title>",
             "<link rel=\"stylesheet\" href=\"/static/site.css\"></head><body><nav class=\"top\">"]
    body = 0
    while body < size:
        tag = rnd.choice(["p", "li", "h2", "span", "a href=\"/x/%d\"" % rnd.randrange(9999)])
        text = " ".join(rnd.choice(words) for _ in range(rnd.randrange(8, 60)))
        chunk = "<%s class=\"c%d\">%s</%s>\n" % (tag, rnd.randrange(40), text, tag.split()[0])
        parts.append(chunk)
        body += len(chunk)
    parts.append("</nav></body></html>\n")
    return "".join(parts).encode()
for k in range(40):
    data = page(20 * 1024 + k * 2 * 1024)
    for folder in ("plain", "gz", "chunked"):
        open(os.path.join(root, folder, "p%d.html" % k), "wb").write(data)
    open(os.path.join(root, "gz", "p%d.html.gz" % k), "wb").write(gzip.compress(data, 6))
park = (b"<!DOCTYPE html><html><head><title>pages.test</title><script>window.park = \"eyJ1\";"
        b"</script><script src=\"//img.sedoparking.com/templates/js/p.js\"></script></head><body>"
        + b"<div class=\"ad\">related links</div>\n" * 600 + b"</body></html>\n")
for folder in ("plain", "gz", "chunked"):
    open(os.path.join(root, folder, "park.html"), "wb").write(park)
open(os.path.join(root, "gz", "park.html.gz"), "wb").write(gzip.compress(park, 6))
PY
  { nginx_head "$out"; cat <<EOF
  server {
    listen 127.0.0.21:443 ssl http2 backlog=16384; listen 127.0.0.21:80 backlog=16384;
    server_name pages.test *.pages.test;
    ssl_certificate $out/site.pem; ssl_certificate_key $out/site.key;
    root $pages;
    location /gz/ { gzip_static on; }
    # Chunked without costing the server (which shares the checker's cores) a compression.
    location /chunked/ { ssi on; }
  }
}
EOF
  } >"$out/nginx.conf"
}

make_list() {
  awk -v n="$n" 'BEGIN {
    for (i = 0; i < n; i++) {
      k = i % 20; page = (i % 50 == 7) ? "park" : "p" (i % 40);
      folder = (k < 7) ? "plain" : (k < 10) ? "chunked" : "gz";
      if (ENVIRON["ONLY"] != "") folder = ENVIRON["ONLY"];
      # Chunked answers are HTTP/1.1 (HTTPS here speaks HTTP/2, which has no chunks).
      scheme = (folder == "chunked" || k == 6) ? "http" : "https";
      printf "%s://s%d.pages.test/%s/%s.html\n", scheme, i, folder, page
    } }' >"$out/list.txt"
}

start() {
  command -v nginx >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nginx-light >/dev/null
  ulimit -n 200000 2>/dev/null || true
  nginx -c "$out/nginx.conf"
  names_on pages.test 127.0.0.21 127.0.0.3
  sleep 1
}
stop() {
  [ -f "$out/nginx.pid" ] && kill "$(cat "$out/nginx.pid")" 2>/dev/null || true
  [ -n "${dns:-}" ] && kill "$dns" 2>/dev/null || true
}

run() { # PROBE NAME -> figures, with up and marked counts
  in_ns "NO_COLOR=1 SSL_CERT_FILE='$out/bundle.pem' /usr/bin/time -o '$out/time-$2' -f '%e %U %S %M' \
    '$1' -t 10s --report '$out/report-$2.jsonl' check - <'$out/list.txt' 2>'$out/err-$2'"
  local up marked
  up=$(grep -c ' Reachable!' "$out/err-$2" || true)
  marked=$(grep -c '"mark":"parked"' "$out/report-$2.jsonl" || true)
  printf '%-6s %s  up %d of %d, parked %d\n' "$2" "$(figures "$out/time-$2")" "$up" "$n" "$marked"
}

make_farm
make_list
stop
start
trap stop EXIT
echo "$n sites, pages 20-100 KiB (half gzip to a client that asks, 15 % chunked), 80 % HTTPS${ONLY:+, only $ONLY}"
# The builds take turns at going first (this, other; other, this; ...), so that neither always
# meets the farm just after the other's run.
for r in $(seq "$rounds"); do
  if [ -n "$other" ] && [ $((r % 2)) -eq 0 ]; then
    run "$other/checker/orvaprobe" other
    run "$probe" this
  else
    run "$probe" this
    [ -n "$other" ] && run "$other/checker/orvaprobe" other
  fi
done
