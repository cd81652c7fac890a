#!/usr/bin/env bash
# Builds the Debian package from a release build and checks it: its files, its dependencies,
# the desktop entry and the AppStream metadata.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build=$root/build/release
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVA_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/orvalink_*_amd64.deb)
fail=0
# Each check runs in a subshell, so an `exit` inside one fails that check with its line rather
# than ending the script. No check pipes into a reader that stops early (grep -q, head): under
# pipefail the writer's SIGPIPE would fail a check that holds.
check() { if (eval "$2"); then echo "package: ok   $1"; else echo "package: FAIL $1"; fail=1; fi; }
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/orvalink ./usr/bin/orvaprobe ./usr/share/orvalink/HAND-M.CUR \
         ./usr/share/orvalink/drag.ico ./usr/share/orvalink/x/o.cjs ./usr/share/orvalink/marks.conf \
         ./usr/share/applications/orvalink.desktop ./usr/share/metainfo/orvalink.metainfo.xml \
         ./usr/share/man/man1/orvaprobe.1 ./usr/share/icons/hicolor/48x48/apps/orvalink.png \
         ./usr/share/icons/hicolor/256x256/apps/orvalink.png; do
  check "holds $f" "grep -qx '$f' <<<\"\$files\""
done
depends=$(dpkg-deb -f "$deb" Depends)
for d in libqt6widgets6 libqt6gui6 libqt6core6 libcurl4 qt6-qpa-plugins libc6 libhyperscan5 libpsl5 libc-ares2 publicsuffix libbrotli1 libzstd1 zlib1g libsqlite3-0; do
  check "depends on $d" "grep -q '$d' <<<\"\$depends\""
done
check "the shipped checker reads no test hook" "! grep -qa ORVAPROBE_TEST_ '$build/checker/orvaprobe'"
check "file name" "[[ \$(basename '$deb') == orvalink_1.0.0_amd64.deb ]]"
check "desktop entry is valid" "desktop-file-validate '$root/packaging/orvalink.desktop'"
check "AppStream metadata is valid" "appstreamcli validate --no-net '$root/packaging/orvalink.metainfo.xml' >/dev/null"
help=$("$build/checker/orvaprobe" --help)
check "help names every flag of the manual page" \
  "for f in --timeout --verbose --report --per-address --marks --history --list --resume --partial --keep-runs --keep-days --null --dns-servers --help NO_COLOR ORVAPROBE_DNS_SERVERS SSL_CERT_FILE SSL_CERT_DIR http_proxy; do grep -q -- \"\$f\" <<<\"\$help\" && grep -q -- \"\$(sed 's/-/\\\\\\\\-/g' <<<\"\$f\")\" '$root/packaging/orvaprobe.1' || exit 1; done"
echo "package: $deb"
exit $fail
