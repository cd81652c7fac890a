#!/usr/bin/env bash
# Set up, build (with AddressSanitizer and UndefinedBehaviorSanitizer) and run every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build=$root/build/test
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DORVA_SANITIZE=ON -DORVA_WERROR=ON -DORVA_BENCH=OFF >/dev/null
cmake --build "$build"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp
# The Debian package: built from a release build, its files and dependencies checked.
"$root/scripts/package.sh"
# The fuzz targets, built with clang, each run over its seed corpus.
fuzz=$root/build/fuzz
[ -f "$fuzz/build.ninja" ] || cmake -S "$root" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DORVA_FUZZ=ON >/dev/null
cmake --build "$fuzz" --target fuzzers
(cd "$fuzz" && ctest --output-on-failure --timeout 120)
# Lookups timed against a name server's pace: in an optimized build of their own, alone, up to
# three times (on two cores a run now and then has a name dropped twice by the small resolver).
timing=$root/build/timing
[ -f "$timing/build.ninja" ] || cmake -S "$root" -B "$timing" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DORVA_TESTS=ON -DORVA_BENCH=OFF >/dev/null
cmake --build "$timing" --target checker_names_tests orvaprobe
(cd "$timing" && ctest --output-on-failure --timeout 300 --repeat until-pass:3 -R '^LookupPacing\.')
cd "$build"
ctest --output-on-failure --timeout 300 -j"$(nproc)" "$@"
