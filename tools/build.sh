#!/usr/bin/env bash
# build.sh KIND [TARGET...] : configure and build one flavour into build/KIND,
# all of it or the targets named (tools/run.sh builds its two through here, so
# that the flavour is configured one way only and the compiler cache serves
# both). PC98_JOBS limits the build's parallel jobs.
#   release  optimised build with debug info (GCC, the system compiler)
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer, built with clang so
#            that CI keeps both compilers free of warnings; its debug information
#            is the line tables the reports need (about a tenth less compile time)
# Warnings are errors here (and so in CI); a plain cmake build only shows them.
set -euo pipefail
kind=${1:-release}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${PC98_JOBS:-$(nproc)}
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    flags=(-DCMAKE_BUILD_TYPE=Debug -DPC98_SANITIZE=ON -DPC98_BENCH=OFF
                  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                  -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only) ;;
  *) echo "build.sh: unknown build kind '$kind' (release or asan)" >&2; exit 2 ;;
esac
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
cmake -S "$root" -B "$root/build/$kind" "${gen[@]}" "${flags[@]}" -DPC98_WERROR=ON >/dev/null
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
cmake --build "$root/build/$kind" -j "$jobs" "${targets[@]}"
