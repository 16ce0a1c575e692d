#pragma once
// Helpers shared by the display memory handlers: wait charging, page
// placement and dirty marking of the four graphics planes.
#include <cstdint>

#include "cpu/cpu_state.h"
#include "display/gdc.h"
#include "display/memory_handlers.h"
#include "bus/memory.h"

// Waits go against the clocks left in the CPU's current slice.
inline void vram_charge(uint32_t clocks) {
    cpu_state.remain_clock -= static_cast<int32_t>(clocks);
}

// One wait for 8- and 16-bit accesses, two for 32-bit ones (the bus moves a
// dword as two words).
template <typename T> inline void vram_charge_width(uint32_t wait) {
    vram_charge(sizeof(T) == 4 ? 2 * wait : wait);
}

// Graphics page `Page` (0 or 1): where its planes sit above the guest
// address in the memory image, and its bit in the dirty map and the update
// flags.
template <int Page> inline constexpr uint32_t kGvramPageOffset = Page ? kVramPage1Offset : 0;
template <int Page> inline constexpr uint8_t kGvramPageBit = Page ? kVramDirtyPage1 : kVramDirtyPage0;

inline constexpr uint32_t kGvramPlaneMask = 0x7FFF;

// Plane offsets `offset` .. `offset + count - 1` (wrapping inside the plane)
// changed on page `Page`.
template <int Page> inline void gvram_mark(uint32_t offset, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        vram_dirty_map[(offset + i) & kGvramPlaneMask] |= kGvramPageBit<Page>;
    gdc_screen.graph_update |= kGvramPageBit<Page>;
}
