#!/usr/bin/env bash
# Set up, build and start Orvalink.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "orvalink: no display found (DISPLAY is not set); run this from a desktop session or under Xvfb." >&2
  exit 1
fi
build=$root/build/release
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVA_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null
exec "$build/app/orvalink" "$@"
