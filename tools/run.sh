#!/usr/bin/env bash
# run.sh [pc98host arguments] : build the engine and run it headless through
# the host program, as a front-end would load it. With no arguments it boots
# the machine on its built-in BIOS for 600 frames (about ten seconds of
# emulated time) and writes what it shows to out/screen.png and what it
# plays to out/sound.wav (silence: nothing sounds at power-on).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Only the library and the host, with the build's progress on stderr (the
# tests and benchmarks are tools/test.sh's business), configured exactly as
# tools/test.sh configures the release flavour.
echo "run.sh: building the engine and pc98host in build/release" >&2
"$root/tools/build.sh" release pc98 pc98host >&2
host="$root/build/release/tools/pc98host/pc98host"
if [ $# -eq 0 ]; then
  mkdir -p "$root/out"
  "$host" info
  echo
  exec "$host" run --frames 600 --png "$root/out/screen.png" --wav "$root/out/sound.wav"
fi
exec "$host" "$@"
