#pragma once
// The Sound Blaster 16 as a PC-98 bus board: its port map at base + 2000h
// and the others (with the optional AT-compatible aliases at 220h and
// 388h), the CT1741 DSP and mixer (sound/ct1741.h), the FM part (every OPL
// write goes to the board's OPL3, slot 1 of `opl3_chips`, and to classic
// OPL chip 1, which keeps the image but renders nothing on these sets), the
// game port timed from the CPU's time-stamp clock, and the MIDI ports that
// reach the MPU-PC98II or the S-MPU98 in UART mode.
//
// The board catalogue resets and binds it for ids 41h-46h; "FMBOARD" saves
// the record whole.
#include <cstdint>

#include "sound/ct1741.h"

struct MachineConfig;

inline constexpr uint32_t kSb16Opl3Slot = 1;
inline constexpr uint32_t kSb16OplChip = 1;

// Base port, line and channel from the configuration (sb16_io, sb16_dma_irq:
// line in the high byte, channel in the low), the OPL3 made or reset, the
// mixer and the DSP reset.
void sb16_reset(const MachineConfig &config);
void sb16_bind();
void sb16_unbind();
// After a state load: the DSP's record checked and its DMA channel attached again.
void sb16_after_load();
// Machine teardown: the OPL3 of slot 1.
void sb16_destroy_opl3();

// The OPL3's renderer, with the mixer's FM and master volumes.
void sb16_opl3_render(void *user, int32_t *pcm, uint32_t frames);

// The MIDI ports (B + 8000h data, B + 8100h command/status); DSP command 38h
// uses the data port's.
void sb16_midi_write_data(uint16_t port, uint8_t value);
void sb16_midi_write_command(uint16_t port, uint8_t value);
uint8_t sb16_midi_read_data(uint16_t port);
uint8_t sb16_midi_read_status(uint16_t port);

// The game port (B + 400h-700h): any write starts both axis pairs, a read
// gives buttons (bits 4-7) and the axes still running (bits 0-1).
void sb16_game_trigger(uint16_t port, uint8_t value);
uint8_t sb16_game_read(uint16_t port);
