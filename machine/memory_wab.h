#pragma once
// Window accelerator decode inside the physical dispatch (internal to the
// memory map). The board's windows are tried before the ordinary path; these
// return true when a window consumed the access.
#include <cstdint>

#include "machine/memory_seams.h"

// The board is enabled, its chip exists and the relay opens the windows.
inline bool memory_wab_active() {
    return clvga_board.enable != 0 && clvga_windows_open();
}

bool memory_wab_read8(uint32_t address, uint8_t *value);
bool memory_wab_read16(uint32_t address, uint16_t *value);
bool memory_wab_read32(uint32_t address, uint32_t *value);

// True when the write ends in the accelerator; false when it goes on to the
// ordinary path (bank, 64 KiB and VGA windows write both).
bool memory_wab_write8(uint32_t address, uint8_t value);
bool memory_wab_write16(uint32_t address, uint16_t value);
bool memory_wab_write32(uint32_t address, uint32_t value);
