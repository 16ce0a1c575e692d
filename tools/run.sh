#!/usr/bin/env bash
# run.sh [pc98host arguments] : build the engine and run it headless through
# the host program, as a front-end would load it. With no arguments it boots
# the machine on its built-in BIOS for 600 frames (about ten seconds of
# emulated time) and writes what it shows to out/screen.png and what it
# plays to out/sound.wav.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Only the library and the host, with the build's progress on stderr (the
# tests and benchmarks are tools/test.sh's business). PC98_JOBS limits the
# build's parallel jobs.
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
[ -f "$root/build/release/CMakeCache.txt" ] && gen=()
cmake -S "$root" -B "$root/build/release" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
echo "run.sh: building the engine and pc98host in build/release" >&2
cmake --build "$root/build/release" -j "${PC98_JOBS:-$(nproc)}" --target pc98 pc98host >&2
host="$root/build/release/tools/pc98host/pc98host"
if [ $# -eq 0 ]; then
  mkdir -p "$root/out"
  "$host" info
  echo
  exec "$host" run --frames 600 --png "$root/out/screen.png" --wav "$root/out/sound.wav"
fi
exec "$host" "$@"
