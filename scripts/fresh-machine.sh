#!/usr/bin/env bash
# Proves the README's commands on a bare Debian 12: a minbase bookworm made with debootstrap,
# a clone of this repository inside it, then the test command, the package build and install,
# `orvaprobe version` and the window under Xvfb. Run by hand, as root, on a Debian 12 host.
#
#   scripts/fresh-machine.sh [--new] [--keep]
#     --new   make the base system again instead of reusing the one made earlier
#     --keep  leave the used system in place for a look afterwards (it is removed otherwise)
#
# The base system is made once and kept as a tarball, so every run starts from the same bare
# system. The mirror is the one the host's apt uses, read at run time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${ORVA_FRESH_DIR:-/var/tmp/orvalink-fresh}
new=0 keep=0
for a in "$@"; do
  case $a in
    --new) new=1 ;;
    --keep) keep=1 ;;
    *) echo "usage: $0 [--new] [--keep]" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "fresh-machine: run as root" >&2; exit 2; }

host_mirror() {
  # First bookworm "main" source of the host: deb822 files first, then one-line lists.
  # Read whole into a variable: under pipefail a `| head` would fail on its writer's SIGPIPE.
  local f found=
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    found=$(awk 'BEGIN{RS=""} /Suites:[^\n]*bookworm([ \n]|$)/ && /Components:[^\n]*main/ {
           if (match($0, /URIs:[ \t]*[^ \t\n]+/)) { u=substr($0, RSTART, RLENGTH); sub(/URIs:[ \t]*/, "", u); print u; exit } }' "$f")
    [ -n "$found" ] && { echo "$found"; return 0; }
  done
  found=$({ cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
    awk '/^deb[[:space:]]+[^[]*[[:space:]]bookworm[[:space:]].*main/ && !seen {print $2; seen=1}')
  [ -n "$found" ] && echo "$found"
}

step_log=()
step() {  # step NAME COMMAND...: runs it, prints and records its time; stops the script on failure
  local name=$1; shift
  local t0=$SECONDS
  echo "== $name" >&2
  if "$@"; then
    step_log+=("ok    $(printf '%5d' $((SECONDS - t0))) s  $name")
  else
    local rc=$?
    step_log+=("FAIL  $(printf '%5d' $((SECONDS - t0))) s  $name (exit $rc)")
    exit "$rc"
  fi
}

mounted=()
chroot_dir=$work/system
cleanup() {
  local rc=$? i
  # Anything still running inside the system holds its mounts.
  if [ -d "$chroot_dir/proc" ]; then
    for p in /proc/[0-9]*; do
      [ "$(readlink "$p/root" 2>/dev/null)" = "$chroot_dir" ] && kill -9 "${p#/proc/}" 2>/dev/null
    done
  fi
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || echo "fresh-machine: could not unmount ${mounted[i]}" >&2
  done
  # The mount table is read whole: `findmnt | grep -q` under pipefail could read as "nothing
  # mounted" when grep stops early, and the rm would then run through live bind mounts.
  local targets
  targets=$(findmnt -rn -o TARGET) || targets=$chroot_dir
  if [ "$keep" -eq 0 ] && ! grep -q "^$chroot_dir" <<<"$targets"; then rm -rf "$chroot_dir"; fi
  echo
  echo "fresh-machine summary:"
  printf '  %s\n' "${step_log[@]}"
  [ "$rc" -eq 0 ] && echo "  all steps passed" || echo "  FAILED (exit $rc)"
  exit "$rc"
}
trap cleanup EXIT

bind() {  # bind SOURCE TARGET-INSIDE
  mkdir -p "$chroot_dir$2" && mount --bind "$1" "$chroot_dir$2" && mounted+=("$chroot_dir$2")
}

make_base() {
  command -v debootstrap >/dev/null || { apt-get update -qq && apt-get install -y -qq debootstrap >/dev/null; }
  local mirror
  mirror=$(host_mirror) || { echo "fresh-machine: no bookworm main source in the host's apt lists" >&2; return 1; }
  echo "mirror: $mirror" >&2
  rm -rf "$work/base" && mkdir -p "$work/base" || return 1
  debootstrap --variant=minbase bookworm "$work/base" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log" >&2; return 1; }
  tar -C "$work/base" -czf "$work/base.tar.gz.part" . && mv "$work/base.tar.gz.part" "$work/base.tar.gz" || return 1
  rm -rf "$work/base"
}

unpack() {
  # Called as a step, where errexit does not reach into functions: every line checks itself.
  rm -rf "$chroot_dir" && mkdir -p "$chroot_dir" || return 1
  tar -C "$chroot_dir" -xzf "$work/base.tar.gz" || return 1
  cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf" || return 1
  bind /proc /proc && bind /sys /sys && bind /dev /dev && bind /dev/pts /dev/pts || return 1
  mount -t tmpfs -o mode=1777 tmpfs "$chroot_dir/tmp" && mounted+=("$chroot_dir/tmp") || return 1
  # A clone of what is committed, as a newcomer would get it.
  git clone -q --no-local "$root" "$chroot_dir/root/orvalink"
}

inside() { chroot "$chroot_dir" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb bash -c "$1"; }

window_check() {
  # Xvfb is the user's display here, not part of the project.
  inside 'apt-get install -y -qq --no-install-recommends xvfb xauth >/dev/null' || return 1
  inside 'cd /root/orvalink && Xvfb :7 -nolisten tcp >/dev/null 2>&1 & sleep 2
          cd /root/orvalink; DISPLAY=:7 timeout 20 ./scripts/run.sh; rc=$?
          kill %1 2>/dev/null; wait
          # Killed by the time-out means the window was up and running the whole time.
          [ $rc -eq 124 ] && echo "window ran for 20 s" || { echo "window ended with $rc"; exit 1; }'
}

mkdir -p "$work"
if [ "$new" -eq 1 ] || [ ! -f "$work/base.tar.gz" ]; then step "debootstrap minbase bookworm" make_base; fi
step "unpack the bare system, clone the repository" unpack
step "./scripts/test.sh" inside 'cd /root/orvalink && ./scripts/test.sh 2>&1 | tail -n 25; exit ${PIPESTATUS[0]}'
step "./scripts/package.sh" inside 'cd /root/orvalink && ./scripts/package.sh | tail -n 3; exit ${PIPESTATUS[0]}'
step "apt-get install ./build/release/orvalink_1.0.0_amd64.deb" \
  inside 'cd /root/orvalink && apt-get install -y -qq ./build/release/orvalink_1.0.0_amd64.deb >/dev/null'
step "orvaprobe version" inside 'orvaprobe version'
step "./scripts/run.sh under Xvfb" window_check
