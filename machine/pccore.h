#pragma once
// The machine's life cycle, run by the composition root for the host
// session: init and term, power-on reset, the frame loop and the retrace
// events. The state these steps set up is core/pccore.h.
#include <cstdint>

#include "core/pccore.h"

struct EventItem;

// ---- The machine's life cycle -------------------------------------------------

// Once per session, before the first power-on: builds the CPU tables, the
// display tables, the font, the sound stream and generators, the MIDI and
// serial boards and the port dispatch, and hooks the CPU to the machine.
void pccore_init();
// Once per session: takes everything down in the fixed order (extended
// memory freed last).
void pccore_term();
// (Re)creates the sound stream at the configured rate and gives every
// generator its rate and volume (master x source / 100). A stream that cannot
// be created leaves every generator at rate 0 (silence).
void pccore_sound_setup();
// Power-on reset, also every hard reset and after a CPU panic: memory
// cleared, CPU identity chosen, every device reset and bound in the fixed
// order, the first instruction fetched at FFFF0h.
void pccore_reset();
// Copies the switches the guest changed (memory switches in text VRAM, DIP
// switches through the software DIP ports) back into the configuration and
// tells the host when any changed. Runs before a guest-requested reset.
void pccore_sync_switches();
// Writes the identity of a "cpu_feature" preset into machine_config (taking
// effect at the next power-on); numbers without a preset change nothing.
void pccore_apply_cpu_preset(uint32_t preset);

// Runs one display frame of emulated time (display period, then vertical
// retrace); `draw` non-zero asks for the screen to be drawn. A hard reset the
// guest requested during the frame is carried out at its end.
void pccore_exec_frame(int draw);
// A frame's length is the display's: the display period and the retrace of
// its current timing, so it changes with the display mode (1/56.42 s on the
// 24 kHz timing, about 1/61 s at 15 kHz, 1/66 s at 31 kHz). The clocks the
// last pccore_exec_frame ran (CPU clocks, pccore.real_clock a second), and
// the clocks the next one is booked for.
uint32_t pccore_last_frame_clocks();
uint32_t pccore_next_frame_clocks();
// The per-frame screen step: blink clock, timing and geometry renewal, layer
// makers and the renderer (only when the frame is to be drawn).
void pccore_draw_screen();
// Event slot 0 callbacks: start ("esc1") and end ("esc0") of the retrace.
void pccore_vsync_begin_event(EventItem *item);
void pccore_vsync_end_event(EventItem *item);

// ---- Test seam ------------------------------------------------------------------

// When set, the machine reports the name of every step of its init, power-on
// reset (device resets and binds included), term and screen-event sequences
// just before running it: the name of the entry point it calls. Null in
// normal running.
using PccoreTraceHook = void (*)(const char *step);
extern PccoreTraceHook pccore_trace_hook;

// The values the power-on reset derives from the configuration, from a zeroed
// record: model, clocks (multiplier clamped to 1..kMultiplierMax), the IDE bit
// of disk_if, extended memory size, DIP switch copy, sound board and device
// flags. external_bios and the SCSI bit of disk_if stay 0; the reset steps
// that attach images and load the BIOS set them.
PcCoreState pccore_derive(const MachineConfig &config);
