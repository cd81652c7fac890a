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

# Names of one zone all on one address, from dnsmasq on a loopback name server that in_ns puts
# in /etc/resolv.conf for the command it runs alone. Sets dns (dnsmasq's process).
#   names_on ZONE ADDRESS NAME_SERVER
names_on() {
  command -v dnsmasq >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends dnsmasq-base >/dev/null
  dnsmasq --keep-in-foreground --no-resolv --no-hosts --listen-address="$3" --bind-interfaces \
    --port=53 --address="/$1/$2" --cache-size=10000 --pid-file="$out/dnsmasq.pid" \
    >"$out/dnsmasq.log" 2>&1 &
  dns=$!
  echo "nameserver $3" >"$out/resolv.conf"
}
in_ns() { unshare -m bash -c "mount --bind '$out/resolv.conf' /etc/resolv.conf && $1"; }
# The figures /usr/bin/time -f '%e %U %S %M' wrote in FILE, as one line.
figures() { read -r w u s m < <(tail -n 1 "$1"); printf 'wall %6.2fs cpu %5.2fs peak %6.1f MB' "$w" "$(echo "$u + $s" | bc)" "$(echo "$m / 1024" | bc -l)"; }
