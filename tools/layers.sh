#!/usr/bin/env bash
# layers.sh : fails when a file includes across the layer lines, bottom to top:
#   util/      host utilities: include nothing else of the project
#   core/      what every layer reads of the machine (configuration, clocks and
#              state, the state file's chunk calls, firmware lookup, frame
#              timing) and the host seam the engine defines: util and itself
#   bus/       I/O and memory dispatch, scheduler, PIC, DMA, C-bus slots: core,
#              util, and the CPU through bus/cpu_link.h alone
#   cpu/ fpu_simd/  the processor: each other, the bus, core, util
#   devices    board/ display/ storage/ sound/ midi/ wab/: their own folder,
#              the processor, the bus, core, util, and the few other devices
#              the hardware wires them to (listed below with the reason)
#   bios/      the BIOS: the devices it drives and everything below them
#   machine/   the composition root: everything but the engine; the only
#              folder that includes the root-only headers (the device orders
#              and the trace steps)
#   engine/    the host session: the composition root, core, util, and the
#              device headers the host's input and output pass through (listed
#              below with the reason)
# Tests, fuzz targets and benchmarks stand in for the root and the host and are
# not checked.
#
# tools/layers.sh --self-test plants one crossing in each folder kind and
# fails unless every one is caught (and the allowed includes pass).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
project='^(util|core|bus|cpu|fpu_simd|board|display|storage|sound|midi|wab|bios|machine|engine|tests)/'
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
    # The beeper's enable bit is the system port's; the PC-9801-14 and the
    # AMD-98 count with timer channels of their own.
    "sound/beep.cpp board/sysports.h" | "sound/amd98.cpp board/pit.h" | "sound/board14.cpp board/pit.h") return 0 ;;
    # The sound boards' joystick ports read the pad through the key state.
    "sound/amd98.cpp board/keystat.h" | "sound/fmboard.cpp board/keystat.h") return 0 ;;
    # The PC-9801-118 and the Sound Blaster 16 carry the MIDI interfaces' ports.
    "sound/cs4231.cpp midi/midi_seams.h" | "sound/sb16.cpp midi/mpu98ii.h" | "sound/sb16.cpp midi/smpu98.h") return 0 ;;
    # CD audio of the ATAPI drive plays into the sound stream.
    "storage/ide.cpp sound/stream.h") return 0 ;;
    # The screen shows the accelerator's picture while the relay selects it,
    # and the relay switches the screen's geometry.
    "display/screen_draw.h wab/wab.h" | "wab/wab_relay.cpp display/geometry.h") return 0 ;;
    # The accelerator of the PC-9821 models is a PCI function.
    "wab/clvga_board.cpp board/pci.h" | "wab/clvga_statsave.cpp board/pci.h") return 0 ;;
  esac
  return 1
}

# The device headers the host session drives the machine's input and output
# through, each with its reason.
engine_seam() {
  case "$1" in
    # Keys and the pad reach the keyboard's key state, the pointer the mouse.
    board/keystat.h | board/mouse.h) return 0 ;;
    # The pacing fires the CD change event when the host swaps a disc; the
    # memory switches are read and written by the session's option apply.
    bus/event.h | bus/memory.h) return 0 ;;
    # Display options, the screen geometry, the built-in font the session
    # writes out and loads, the CG ROM code the text hook reads.
    display/display.h | display/geometry.h | display/builtin_font.h | display/font.h | display/cgrom.h) return 0 ;;
    # The sound stream the host pulls, the volume and OPNA options.
    sound/sound.h | sound/opna.h) return 0 ;;
    # The SoundFont synthesiser the MIDI interfaces play on.
    midi/soundfont.h) return 0 ;;
    # The media bays mount floppies, hard disks and CDs.
    storage/storage.h | storage/sxsi.h) return 0 ;;
    # The accelerator's picture for the host screen.
    wab/wab.h) return 0 ;;
  esac
  return 1
}

below_devices='^(util|core|bus|cpu|fpu_simd)/'
devices='^(board|display|storage|sound|midi|wab)/'

allowed() { # layer file include
  local layer=$1 file=$2 inc=$3
  case "$layer" in
    util) [[ $inc == util/* ]] ;;
    core) [[ $inc =~ ^(core|util)/ ]] ;;
    bus) [[ $inc =~ ^(bus|core|util)/ ]] ;;
    cpu | fpu_simd) [[ $inc =~ ^(cpu|fpu_simd|bus|core|util)/ ]] ;;
    board | display | storage | sound | midi | wab) [[ $inc == "$layer"/* || $inc =~ $below_devices ]] ;;
    bios) [[ $inc == bios/* || $inc =~ $devices || $inc =~ $below_devices ]] ;;
    machine) [[ $inc != engine/* ]] ;;
    engine) [[ $inc =~ ^(engine|machine|core|util)/ ]] || engine_seam "$inc" ;;
    *) true ;;
  esac || allowed_extra "$file" "$inc"
}

# Checks lines of FILE:INCLUDE on standard input; prints each crossing.
check() {
  local status=0 line file inc layer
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
  done
  return $status
}

if [[ ${1:-} == --self-test ]]; then
  # One planted crossing per folder kind: each must be caught on its own.
  planted=(
    "util/file.cpp:core/pccore.h"
    "core/pccore.cpp:bus/event.h"
    "bus/pic.cpp:board/pit.h"
    "cpu/exec.cpp:display/gdc.h"
    "fpu_simd/x87.cpp:sound/beep.h"
    "board/pit.cpp:bios/sysport.h"
    "display/gdc.cpp:machine/pccore.h"
    "storage/ide.cpp:engine/session.h"
    "sound/sb16.cpp:storage/ide.h"
    "midi/mpu98ii.cpp:sound/sb16.h"
    "wab/clvga_blt.cpp:engine/session.h"
    "bios/sysport.cpp:machine/pccore.h"
    "bios/lio.cpp:engine/text_hook.h"
    "machine/pccore.cpp:engine/text_hook.h"
    "engine/session.cpp:sound/sb16.h"
    "engine/session.cpp:machine/orders.h"
    "sound/sb16.cpp:bus/wiring.h"
  )
  failed=0
  for p in "${planted[@]}"; do
    if check <<<"$p" 2>/dev/null; then
      echo "layers self-test: the crossing $p was not caught" >&2
      failed=1
    fi
  done
  fine=(
    "core/statsave.cpp:util/file.h"
    "bus/pic.cpp:core/pccore.h"
    "cpu/exec.cpp:fpu_simd/fpu.h"
    "sound/sb16.cpp:cpu/cpu_state.h"
    "storage/ide.cpp:sound/stream.h"
    "bios/sysport.cpp:wab/wab.h"
    "machine/pccore.cpp:bios/bios.h"
    "engine/session.cpp:machine/pccore.h"
    "tests/sound/x.cpp:engine/session.h"
  )
  for p in "${fine[@]}"; do
    if ! check <<<"$p"; then
      echo "layers self-test: the allowed include $p was refused" >&2
      failed=1
    fi
  done
  [[ $failed == 0 ]] && echo "layers self-test: ok (${#planted[@]} planted crossings caught)"
  exit $failed
fi

# One grep over the tree (a process per file made the check slow): lines of
# FILE:INCLUDE for every quoted include.
git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h' '*.c' | grep -zv '^build/' |
  xargs -0 -r grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
  sed -n 's/^\([^:]*\):[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1:\2/p' | check
status=$?
[[ $status == 0 ]] && echo "layers: ok"
exit $status
