#!/usr/bin/env bash
# Installs the Debian packages Orvalink needs to build, run and test. Run as root on Debian 12.
# Does nothing (and does not touch apt) when everything is already there.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev libcurl4-openssl-dev libssl-dev
  libhyperscan-dev libpsl-dev libc-ares-dev publicsuffix zlib1g-dev libbrotli-dev libzstd-dev
  libsqlite3-dev
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  fonts-liberation ca-certificates openssl python3 nghttp2-server dnsmasq-base
  dpkg-dev file desktop-file-utils appstream
)
missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) || status=
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages: ${missing[*]}; run this as root (or: sudo apt-get install ${missing[*]})" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
