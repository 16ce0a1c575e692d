#!/usr/bin/env bash
# layers.sh : fails when a file includes across the layer lines, bottom to top:
#   util/     host utilities: include nothing else of the project
#   bus/      I/O and memory dispatch, scheduler, PIC, DMA, C-bus slots: include
#             only bus/, util/, the machine's configuration and state headers,
#             and the CPU through bus/cpu_link.h alone
#   board/    the mainboard's devices: the bus, util, the machine's
#             configuration, state and firmware lookup, each other, and the few
#             devices the hardware wires them to (listed below)
#   machine/  the composition root: the only folder that includes the
#             root-only headers (the device orders and the trace steps)
# Tests, fuzz targets and benchmarks stand in for the root and are not checked.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
status=0
project='^(util|bus|board|machine|engine|cpu|fpu_simd|bios|display|storage|sound|midi|wab|tests)/'
root_only='^machine/(orders|pccore_trace)\.h$'

# Crossings the hardware or the hot path makes, each with its reason.
allowed_extra() {
  case "$1 $2" in
    # The memory map's VRAM rows are built at compile time from the display's
    # handlers (constexpr rows on the memory hot path).
    "bus/memory_seams.h display/memory_handlers.h") return 0 ;;
    # The one door into the CPU.
    "bus/cpu_link.h cpu/cpu_state.h") return 0 ;;
    # Timer channel 1 drives the beeper; port 35h/37h switch it.
    "board/pit.cpp sound/beep.h" | "board/sysports.cpp sound/sound.h") return 0 ;;
    # The host's platform layer: clocks, serial and printer output, key map.
    "board/"*" engine/host_platform.h") return 0 ;;
  esac
  return 1
}

allowed() { # layer file include
  local layer=$1 file=$2 inc=$3
  case "$layer" in
    util) [[ $inc == util/* ]] ;;
    bus) [[ $inc == bus/* || $inc == util/* || $inc == machine/machine_config.h || $inc == machine/pccore.h ]] ;;
    board) [[ $inc == board/* || $inc == bus/* || $inc == util/* || $inc == machine/machine_config.h ||
              $inc == machine/pccore.h || $inc == machine/bios_path.h ]] ;;
    *) true ;;
  esac || allowed_extra "$file" "$inc"
}

# One grep over the tree (a process per file made the check slow): lines of
# FILE:INCLUDE for every quoted include.
while IFS= read -r line; do
  file=${line%%:*}
  inc=${line#*:}
  layer=${file%%/*}
  [[ $inc =~ $project ]] || continue
  if [[ $inc =~ $root_only && $layer != machine && $layer != tests && $layer != fuzz && $layer != bench ]]; then
    echo "layers: $file includes the composition root's own header $inc" >&2
    status=1
  elif [[ $inc == bus/wiring.h && $layer != bus && $layer != machine && $layer != tests ]]; then
    echo "layers: $file includes $inc, which only the bus and the composition root share" >&2
    status=1
  elif ! allowed "$layer" "$file" "$inc"; then
    echo "layers: $file ($layer) may not include $inc" >&2
    status=1
  fi
done < <(git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h' '*.c' | grep -zv '^build/' |
         xargs -0 -r grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
         sed -n 's/^\([^:]*\):[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1:\2/p')
[[ $status == 0 ]] && echo "layers: ok"
exit $status
