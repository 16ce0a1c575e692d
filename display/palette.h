#pragma once
// Raster palette log: analog palette changes made during the display period
// of a frame, with their position in it, so that the screen draw can replay
// them band by band. Saved raw as chunk "PALEVENT" (8268 bytes).
#include <cstddef>
#include <cstdint>

inline constexpr int kPaletteEventMax = 1024;

struct PaletteEvent {
    int32_t clock;  // clocks left until the retrace began when the write happened
    uint16_t index; // analog entry x 4 + component (0 blue, 1 green, 2 red)
    uint8_t value;  // the byte written
    uint8_t pad;
};
static_assert(sizeof(PaletteEvent) == 8);
static_assert(offsetof(PaletteEvent, clock) == 0);
static_assert(offsetof(PaletteEvent, index) == 4);
static_assert(offsetof(PaletteEvent, value) == 6);

struct PaletteEventLog {
    uint16_t start;                        // 0 0 at every frame start
    uint8_t pad[2];                        // 2
    uint8_t snapshot[16][4];               // 4 analog palette {blue, green, red, spare} at frame start
    int32_t vblank_write;                  // 68 1: a component changed during the retrace
    int32_t count;                         // 72 events this frame; -1 logging off
    PaletteEvent events[kPaletteEventMax]; // 76
};
static_assert(sizeof(PaletteEventLog) == 8268);
static_assert(offsetof(PaletteEventLog, start) == 0);
static_assert(offsetof(PaletteEventLog, pad) == 2);
static_assert(offsetof(PaletteEventLog, snapshot) == 4);
static_assert(offsetof(PaletteEventLog, vblank_write) == 68);
static_assert(offsetof(PaletteEventLog, count) == 72);
static_assert(offsetof(PaletteEventLog, events) == 76);

extern PaletteEventLog palette_event_log;
