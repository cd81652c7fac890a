#!/usr/bin/env bash
# Lookups on the resolver setups that real machines have, this build against another (when
# given), each run alone in a private mount namespace with its own resolv.conf and hosts file;
# the names from paced_resolver.py on 127.0.0.6 (a recursive resolver's pace), every live site
# on the farm's nginx. Cases:
#   silent  N names (2 000, 10 % that do not exist) at the window's -t 30s, the first name
#           server of resolv.conf silent (a socket on 127.0.0.7 that reads every question and
#           answers none, as a stale VPN's server), resolv.conf's default time-outs; and without it
#   search  N names (3 000, 3 % that do not exist) at -t 3s with "search ." in resolv.conf (as
#           systemd-resolved writes it) and without
#   hosts   N names (2 000) at -t 3s with an ad-blocking hosts file of 150 000 lines and with a
#           two-line one
#   dnsmasq N names (2 000; 10 % that do not exist, 3 % whose server fails) at -t 3s through the
#           real dnsmasq on 127.0.0.8 as a home router runs it, forwarding to the paced resolver
#           and holding at most MAX (150) questions: past that it refuses at once
#           ("dnsmasq:N@MAX")
#   dnsmasq2 N names (4 000, the same mix) through two such dnsmasq (127.0.0.8 and 127.0.0.9,
#           "dnsmasq2:N@MAX"), given by ORVAPROBE_DNS_SERVERS, and through the first alone
#   refusing  N names (1 000, the same mix) at -t 3s behind a name server that limits the rate as an
#           ad-blocking home resolver does: past 1 000 questions a minute it refuses every one
#           till the minute ends, and through the next while the client asks on
#   dropping  N names (1 000, the same mix) at -t 3s behind one that drops past 20 questions a second
#   bench/lookups.sh [BUILD_DIR] [OTHER_BUILD_DIR] [CASE[:N] ...]
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_cases lookups "silent search hosts" "$@"
"$here/farm.sh" start
silent=
trap 'resolver_kill; [ -z "$silent" ] || kill "$silent" 2>/dev/null; "$here/farm.sh" stop' EXIT
printf '127.0.0.1 localhost\n::1 localhost\n' >"$out/hosts.small"
awk 'BEGIN { print "127.0.0.1 localhost"; for (i = 0; i < 150000; i++) printf "0.0.0.0 ad%d.tracker%d.block.test\n", i, i % 997 }' >"$out/hosts.large"

# Runs BINARY on the list under RESOLV (a resolv.conf's text) and the hosts file HOSTS.
#   run LABEL BINARY TIMEOUT RESOLV HOSTS
run() {
  printf '%b' "$4" >"$out/resolv.conf"
  ulimit -n 200000 2>/dev/null || true
  unshare -m bash -c "mount --bind '$out/resolv.conf' /etc/resolv.conf && mount --bind '$5' /etc/hosts &&
    NO_COLOR=1 ORVAPROBE_DNS_SERVERS='${DNS_SERVERS:-}' /usr/bin/time -o '$out/time' -f '%e %U %S %M' '$2' -t $3 check - <'$out/list.txt' 2>'$out/probe.err'" || true
  printf '%-40s %s wrong %d of %d\n' "$1" "$(figures "$out/time")" "$(probe_wrong)" "$n"
}
# Each setup with each build, the builds taking turns at going first.
#   both LABEL TIMEOUT RESOLV HOSTS
both() {
  local who
  for who in probe other; do
    [ "$who" = other ] && [ -z "$other" ] && continue
    resolver_start 127.0.0.6
    if [ "$who" = probe ]; then run "$1" "$probe" "$2" "$3" "$4"; else run "$1 (other)" "$other" "$2" "$3" "$4"; fi
    if [ -n "${RES_LIMITS:-}" ]; then resolver_stop; else resolver_stop >/dev/null; fi
  done
}

for c in "${cases[@]}"; do
  name=${c%%:*}
  case $name in
    silent)
      n=${c#silent}; n=${n#:}; n=${n:-2000}
      res_list "$n" 10
      python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.7", 53))
while True: s.recv(4096)' &
      silent=$!
      echo "== $n names at -t 30s, the first name server silent"
      both "silent first server" 30s 'nameserver 127.0.0.7\nnameserver 127.0.0.6\n' "$out/hosts.small"
      both "no silent server" 30s 'nameserver 127.0.0.6\n' "$out/hosts.small"
      kill "$silent"; silent= ;;
    search)
      n=${c#search}; n=${n#:}; n=${n:-3000}
      res_list "$n" 3
      echo "== $n names, 3 % dead, at -t 3s"
      both "search ." 3s 'nameserver 127.0.0.6\nsearch .\noptions timeout:2 attempts:1\n' "$out/hosts.small"
      both "no search line" 3s 'nameserver 127.0.0.6\noptions timeout:2 attempts:1\n' "$out/hosts.small"
      ;;
    hosts)
      n=${c#hosts}; n=${n#:}; n=${n:-2000}
      res_list "$n" 0
      echo "== $n names at -t 3s, hosts file of 150 000 lines or of 2"
      both "hosts file of 150 000 lines" 3s 'nameserver 127.0.0.6\noptions timeout:2 attempts:1\n' "$out/hosts.large"
      both "hosts file of 2 lines" 3s 'nameserver 127.0.0.6\noptions timeout:2 attempts:1\n' "$out/hosts.small"
      ;;
    dnsmasq)
      spec=${c#dnsmasq}; spec=${spec#:}; n=${spec%%@*}; n=${n:-2000}
      max=150; [[ $spec == *@* ]] && max=${spec#*@}
      res_list "$n" 10 3
      command -v dnsmasq >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends dnsmasq-base >/dev/null
      dnsmasq --keep-in-foreground --no-resolv --no-hosts --listen-address=127.0.0.8 --bind-interfaces \
        --port=53 --server=127.0.0.6 --dns-forward-max="$max" --pid-file="$out/dnsmasq.pid" \
        >"$out/dnsmasq.log" 2>&1 &
      silent=$! # ended with the others
      sleep 0.5
      echo "== $n names at -t 3s through dnsmasq holding $max"
      both "dnsmasq at $max" 3s 'nameserver 127.0.0.8\n' "$out/hosts.small"
      kill "$silent"; silent= ;;
    dnsmasq2)
      spec=${c#dnsmasq2}; spec=${spec#:}; n=${spec%%@*}; n=${n:-4000}
      max=150; [[ $spec == *@* ]] && max=${spec#*@}
      res_list "$n" 10 3
      command -v dnsmasq >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends dnsmasq-base >/dev/null
      pids=()
      for a in 127.0.0.8 127.0.0.9; do
        dnsmasq --keep-in-foreground --no-resolv --no-hosts --listen-address=$a --bind-interfaces \
          --port=53 --server=127.0.0.6 --dns-forward-max="$max" --pid-file="$out/dnsmasq.$a.pid" \
          >"$out/dnsmasq.$a.log" 2>&1 &
        pids+=($!)
      done
      sleep 0.5
      echo "== $n names at -t 3s through two dnsmasq holding $max each, and through one"
      DNS_SERVERS=127.0.0.8,127.0.0.9 both "two dnsmasq at $max" 3s 'nameserver 127.0.0.8\n' "$out/hosts.small"
      both "one dnsmasq at $max" 3s 'nameserver 127.0.0.8\n' "$out/hosts.small"
      kill "${pids[@]}" ;;
    refusing|dropping)
      n=${c#"$name"}; n=${n#:}; n=${n:-1000}
      res_list "$n" 10 3
      if [ "$name" = refusing ]; then RES_LIMITS="--refuse-past 1000/60"; else RES_LIMITS="--drop-past 20"; fi
      echo "== $n names at -t 3s behind a name server that $RES_LIMITS"
      RES_LIMITS=$RES_LIMITS both "$name name server" 3s 'nameserver 127.0.0.6\n' "$out/hosts.small"
      ;;
    *) echo "unknown case $c" >&2; exit 2 ;;
  esac
done
