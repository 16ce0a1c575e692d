#pragma once
// Services of the high-level BIOS that the machine core calls.
#include <cstdint>

struct MachineConfig;

// Fills every text VRAM character cell (A0000h-A1FFFh) with `character` and
// every attribute byte from A2000h up to, not including, A3FE0h with
// `attribute` (the memory switches behind them survive); marks the text
// layer for redraw.
void bios_clear_text_vram(uint16_t character, uint8_t attribute);
// Builds the BIOS ROM area E8000h-FFFFFh at every power-on, after the binds.
void bios_initialize();
// A NOP executed in F8000h-FFFFFh in real or virtual-8086 mode, with its
// linear address; and a NOP in protected mode, with EIP after it.
void bios_trap(uint32_t address);
void bios_trap_protected(uint32_t eip);

// Emulator system port (07EDh/07EFh): reset and port binding.
void sysport_reset(const MachineConfig &config);
void sysport_bind();

// Host-folder sharing: create at init, close at term, recreate at power-on and CPU reset.
void hostdrv_initialize();
void hostdrv_reset();
void hostdrv_reinitialize();
