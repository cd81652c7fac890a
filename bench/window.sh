#!/usr/bin/env bash
# Window-program benchmarks (offscreen): list loading, folder drop, saving, check runs.
#   bench/window.sh [BUILD_DIR] [load|drop|save|run|latency|latency100k|paste|all|million|changes [N]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build/release}
cmake --build "$build" --target window_bench >/dev/null
"$here/farm.sh" start >/dev/null
trap '"$here/farm.sh" stop' EXIT
ulimit -n "$(ulimit -Hn)"
"$build/bench/window_bench" "${2:-all}" ${3:-}
