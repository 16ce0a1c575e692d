#!/usr/bin/env bash
# test.sh : build and run every test: optimised, then the threading tests
# under ThreadSanitizer, then the fuzz targets for a fixed number of inputs, then
# everything again under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
run_ctest() {
  ctest --test-dir "$root/build/$1" -j "$jobs" --output-on-failure --timeout 900
}
echo "== layer check"
"$root/tools/layers.sh"
echo "== release build"
"$root/tools/build.sh" release
echo "== release tests"
run_ctest release
echo "== threading tests under ThreadSanitizer"
"$root/tools/tsan.sh"
echo "== fuzz targets (tools/fuzz.sh)"
"$root/tools/fuzz.sh"
echo "== asan build"
"$root/tools/build.sh" asan
echo "== asan tests"
run_ctest asan
