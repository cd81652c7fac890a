# Sourced by the checker benchmarks: where things are, and a built orvaprobe.
#   bench_paths NAME [BUILD_DIR]   sets here, root, build, probe and out (bench/out/NAME)
bench_paths() {
  here=$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)
  root=$(dirname "$here")
  build=${2:-$root/build/release}
  probe=$build/checker/orvaprobe
  out=$here/out/$1
  mkdir -p "$out"
  [ -x "$probe" ] || { echo "build orvaprobe first (scripts/run.sh builds $build)" >&2; exit 1; }
}

# bench_paths for a script that compares this build with another and takes cases: sets other
# (the other build's orvaprobe, if given) and cases (those given, else DEFAULTS).
#   bench_cases NAME "DEFAULTS" [BUILD_DIR] [OTHER_BUILD_DIR] [CASE ...]
bench_cases() {
  local name=$1 defaults=$2
  shift 2
  bench_paths "$name" "${1:-}"
  other=${2:+$2/checker/orvaprobe}
  shift $(($# < 2 ? $# : 2))
  cases=("$@")
  [ ${#cases[@]} -gt 0 ] || read -ra cases <<<"$defaults"
}

# Names of one zone all on one address (or on each of several, "A B", answered in that order),
# from dnsmasq on a loopback name server that in_ns puts in /etc/resolv.conf for the command it
# runs alone. Sets dns (dnsmasq's process).
#   names_on ZONE ADDRESS NAME_SERVER
names_on() {
  command -v dnsmasq >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends dnsmasq-base >/dev/null
  local each=() a
  for a in $2; do each=(--address="/$1/$a" "${each[@]}"); done # dnsmasq answers the last first
  dnsmasq --keep-in-foreground --no-resolv --no-hosts --listen-address="$3" --bind-interfaces \
    --port=53 "${each[@]}" --cache-size=10000 --pid-file="$out/dnsmasq.pid" \
    >"$out/dnsmasq.log" 2>&1 &
  dns=$!
  echo "nameserver $3" >"$out/resolv.conf"
}
in_ns() { unshare -m bash -c "mount --bind '$out/resolv.conf' /etc/resolv.conf && $1"; }
# The figures /usr/bin/time -f '%e %U %S %M' wrote in FILE, as one line.
figures() { read -r w u s m < <(tail -n 1 "$1"); printf 'wall %6.2fs cpu %5.2fs peak %6.1f MB' "$w" "$(echo "$u + $s" | bc)" "$(echo "$m / 1024" | bc -l)"; }

# The start of an nginx.conf for one worker whose pid, logs and temporary files live in DIR, up
# to the inside of its http block (TLS 1.2 and 1.3); the caller adds its servers and the last }.
#   nginx_head DIR
nginx_head() {
  cat <<EOF
worker_processes 1; worker_rlimit_nofile 200000; pid $1/nginx.pid; error_log $1/error.log crit;
events { worker_connections 60000; multi_accept on; }
http {
  access_log off; client_body_temp_path $1; proxy_temp_path $1; fastcgi_temp_path $1;
  uwsgi_temp_path $1; scgi_temp_path $1;
  ssl_protocols TLSv1.2 TLSv1.3;
EOF
}

# orvaprobe ($probe) on $out/list.txt of $n sites, its names from in_ns: its figures and the sites
# it called down.
#   probe_list LABEL FLAGS
probe_list() {
  in_ns "NO_COLOR=1 /usr/bin/time -o '$out/time' -f '%e %U %S %M' '$probe' $2 check - <'$out/list.txt' 2>'$out/probe.err'" || true
  printf '%-34s %s down %d of %d\n' "$1" "$(figures "$out/time")" "$(grep -c 'Unreachable!' "$out/probe.err" || true)" "$n"
}

# curl --parallel on the same list (as http://), PARALLEL at a time, SECONDS each at most: its
# figures and the sites it had no answer from.
#   curl_list LABEL PARALLEL SECONDS
curl_list() {
  awk '{ printf "url = \"http://%s\"\noutput = \"/dev/null\"\n", $1 }' "$out/list.txt" >"$out/curl.cfg"
  in_ns "/usr/bin/time -o '$out/time' -f '%e %U %S %M' curl --parallel --parallel-max $2 -m $3 -s -K '$out/curl.cfg' -w '%{http_code}\n' >'$out/curl.out' 2>/dev/null" || true
  printf '%-34s %s down %d of %d\n' "$1" "$(figures "$out/time")" "$(grep -c '^000' "$out/curl.out" || true)" "$n"
}

# The farm's list of N sites (90 % answering on 50 ports, 2 % silent, 8 % refused), with each
# site's expected verdict, in $out/list.txt and $out/expected.txt (sorted).
#   farm_list N
farm_list() {
  awk -v n="$1" 'BEGIN {
    for (i = 0; i < n; i++) {
      k = i % 50;
      if (k == 0) printf "127.0.0.1:%d/s%d down\n", 21000 + (i / 50) % 10, i;
      else if (k <= 4) printf "127.0.0.1:%d/r%d down\n", 22000 + i % 100, i;
      else printf "127.0.0.1:%d/a%d up\n", 20000 + i % 50, i;
    } }' | sort >"$out/expected.txt"
  cut -d' ' -f1 "$out/expected.txt" >"$out/list.txt"
}

# paced_resolver.py on ADDRESS for res.test (names on 127.0.0.1), holding at most LIMIT questions
# (none: any number) with delays in DELAY ("LOW-HIGH" ms; none: like a recursive resolver). Sets
# res; resolver_stop ends it and prints what it saw, resolver_kill only ends it (for a trap).
#   resolver_start ADDRESS [LIMIT] [DELAY]
res=
resolver_start() {
  # shellcheck disable=SC2086 # RES_LIMITS: further options of the name server, word by word
  python3 "$here/paced_resolver.py" "$1" res.test 127.0.0.1 ${2:+--limit $2} ${3:+--delay $3} \
    ${RES_LIMITS:-} --stats "$out/stats" &
  res=$!
  sleep 0.5
  kill -0 "$res" 2>/dev/null || { echo "the name server did not start" >&2; exit 1; }
}
resolver_stop() { kill "$res"; wait "$res" 2>/dev/null || true; res=; sed 's/^/resolver: /' "$out/stats"; }
resolver_kill() { [ -z "$res" ] || kill "$res" 2>/dev/null || true; }

# N sites under res.test on the farm's answering ports, DEAD in a hundred of them named nx*
# (which do not exist) and LAME more named lame* (whose server fails), shuffled the same way each
# time, in $out/list.txt, with each site's expected verdict in $out/expected.txt (sorted).
#   res_list N DEAD_PERCENT [LAME_PERCENT]
res_list() {
  awk -v n="$1" -v dead="$2" -v lame="${3:-0}" 'BEGIN { for (i = 0; i < n; i++) {
      if (i % 100 < dead) printf "http://nx%d.res.test:%d/ down\n", i, 20000 + i % 50;
      else if (i % 100 < dead + lame) printf "http://lame%d.res.test:%d/ down\n", i, 20000 + i % 50;
      else printf "http://n%d.res.test:%d/ up\n", i, 20000 + i % 50; } }' | sort >"$out/expected.txt"
  cut -d' ' -f1 "$out/expected.txt" | shuf --random-source=<(yes) >"$out/list.txt"
}

# Wrong verdicts of orvaprobe's lines in $out/probe.err against $out/expected.txt.
probe_wrong() {
  sed -n 's/.*\(Unreachable!\|Reachable!\).* domain=\(.*\)$/\2 \1/p' "$out/probe.err" |
    sed 's/ Unreachable!$/ down/; s/ Reachable!$/ up/' | sort | comm -23 "$out/expected.txt" - | wc -l
}
