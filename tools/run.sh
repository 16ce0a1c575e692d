#!/usr/bin/env bash
# run.sh [pc98host arguments] : build the engine and run it headless through
# the host program. With no arguments it shows what the engine offers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/build.sh" release >/dev/null
if [ $# -eq 0 ]; then set -- info; fi
exec "$root/build/release/tools/pc98host/pc98host" "$@"
