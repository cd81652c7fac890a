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
