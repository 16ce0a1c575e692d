#pragma once
// Window accelerator decode inside the physical dispatch (internal to the
// memory map). The board's windows are tried before the ordinary path; these
// return true when a window consumed the access.
#include <cstdint>

#include "bus/memory_seams.h"

// What the dispatch tests before it asks the windows, rebuilt by
// memory_wab_windows_changed: closed costs one test, open a range reject.
struct MemoryWabDecode {
    uint8_t open;           // board enabled, chip present, 46E8h bit 3 set
    uint32_t low_blocks[8]; // 64 KiB blocks below 16 MiB where a window may answer
    uint32_t high_first;    // windows at or above 16 MiB lie in [high_first, high_last]
    uint32_t high_last;     // (first above last: none)
};
extern MemoryWabDecode memory_wab_decode;

// The board is enabled, its chip exists and the relay opens the windows.
inline bool memory_wab_active() {
    return memory_wab_decode.open != 0;
}

// False when no window can answer at the address (windows open).
inline bool memory_wab_may_claim(uint32_t address) {
    const MemoryWabDecode &d = memory_wab_decode;
    if (address < 0x1000000) return (d.low_blocks[address >> 21] >> ((address >> 16) & 31)) & 1;
    return address >= d.high_first && address <= d.high_last;
}

bool memory_wab_read8(uint32_t address, uint8_t *value);
bool memory_wab_read16(uint32_t address, uint16_t *value);
bool memory_wab_read32(uint32_t address, uint32_t *value);

// True when the write ends in the accelerator; false when it goes on to the
// ordinary path (bank, 64 KiB and VGA windows write both).
bool memory_wab_write8(uint32_t address, uint8_t value);
bool memory_wab_write16(uint32_t address, uint16_t value);
bool memory_wab_write32(uint32_t address, uint32_t value);
