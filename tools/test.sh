#!/usr/bin/env bash
# test.sh : build and run every test, once optimised and once under
# AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for kind in release asan; do
  echo "== $kind build"
  "$root/tools/build.sh" "$kind"
  echo "== $kind tests"
  ctest --test-dir "$root/build/$kind" -j "$jobs" --output-on-failure --timeout 600
done
