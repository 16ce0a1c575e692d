#!/usr/bin/env bash
# run.sh [pc98host arguments] : build the engine and run it headless through
# the host program, as a front-end would load it. With no arguments it boots
# the machine on its built-in BIOS for 600 frames (about ten seconds of
# emulated time) and writes what it shows to out/screen.png and what it
# plays to out/sound.wav.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/build.sh" release >/dev/null
host="$root/build/release/tools/pc98host/pc98host"
if [ $# -eq 0 ]; then
  mkdir -p "$root/out"
  "$host" info
  echo
  exec "$host" run --frames 600 --png "$root/out/screen.png" --wav "$root/out/sound.wav"
fi
exec "$host" "$@"
