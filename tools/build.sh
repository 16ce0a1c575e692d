#!/usr/bin/env bash
# build.sh KIND : configure and build one flavour into build/KIND.
#   release  optimised build with debug info (GCC, the system compiler)
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer, built with clang so
#            that CI keeps both compilers free of warnings
# Warnings are errors here (and so in CI); a plain cmake build only shows them.
set -euo pipefail
kind=${1:-release}
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    flags=(-DCMAKE_BUILD_TYPE=Debug -DPC98_SANITIZE=ON -DPC98_BENCH=OFF
                  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "build.sh: unknown build kind '$kind' (release or asan)" >&2; exit 2 ;;
esac
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
cmake -S "$root" -B "$root/build/$kind" "${gen[@]}" "${flags[@]}" -DPC98_WERROR=ON >/dev/null
cmake --build "$root/build/$kind" -j "$jobs"
