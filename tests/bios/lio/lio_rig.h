#pragma once
// A plain machine booted to the system-disk message, and lists of LIO calls
// run by a guest program (lio_calls.asm) that takes the interrupt vectors
// from the ROM's entry table. Every call runs with DS = 1000h: the LIO's work
// record sits at 1000:0620h, parameter blocks from 1000:2000h.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "bus/memory.h"

inline constexpr uint32_t kLioData = 0x10000; // guest linear address of DS:0000
// Planes of graphics page 0 in colour-bit order.
inline constexpr uint32_t kLioPlanes[4] = {0xA8000, 0xB0000, 0xB8000, 0xE0000};

// A parameter block as little-endian words and bytes.
struct LioBlock {
    std::vector<uint8_t> bytes;
    LioBlock &w(int v) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
        return *this;
    }
    LioBlock &b(int v) {
        bytes.push_back(uint8_t(v));
        return *this;
    }
};

struct LioCall {
    uint8_t interrupt; // A0h-AFh or CEh
    LioBlock block;    // placed at DS:BX
    uint8_t ah = 0;
};

// Blocks of the drawing services, named by their fields.
inline constexpr uint16_t kLioTile = 0x5000; // a fill tile in the LIO's segment

inline LioCall gview(int x1, int y1, int x2, int y2) {
    return {0xA2, LioBlock{}.w(x1).w(y1).w(x2).w(y2).w(0)};
}
inline LioCall gline(int x1, int y1, int x2, int y2, int colour, int type = 0, int sw = 0, int b0b = 0,
                     int b0c = 0) {
    return {0xA7, LioBlock{}.w(x1).w(y1).w(x2).w(y2).b(colour).b(type).b(sw).b(b0b).b(b0c).b(0).w(0).w(0)};
}
// GLINE's filled box laid with the tile of `length` bytes at 1000:kLioTile.
inline LioCall gline_tiled(int x1, int y1, int x2, int y2, int colour, int length) {
    return {0xA7,
            LioBlock{}.w(x1).w(y1).w(x2).w(y2).b(colour).b(2).b(2).b(0).b(0).b(length).w(kLioTile).w(0x1000)};
}
// GCIRCLE's 23 bytes: centre, radii, colour, the flag byte (bits 0-3 the
// arc's ends and radii; 20h filled, 60h tiled), start and end points, then
// the fill colour or tile length, the tile offset and the tile segment.
inline constexpr int kLioCircleFilled = 0x20, kLioCircleTiled = 0x60;
struct LioCircle {
    int cx, cy, rx, ry, colour;
    int flags = 0, sx = 0, sy = 0, ex = 0, ey = 0;
    int fill = 0; // fill colour, or tile length (the tile at 1000:kLioTile)
};
inline LioCall gcircle(const LioCircle &c) {
    return {0xA8, LioBlock{}
                      .w(c.cx)
                      .w(c.cy)
                      .w(c.rx)
                      .w(c.ry)
                      .b(c.colour)
                      .b(c.flags)
                      .w(c.sx)
                      .w(c.sy)
                      .w(c.ex)
                      .w(c.ey)
                      .b(c.fill)
                      .w(kLioTile)
                      .w(0x1000)};
}

// PAINT's work area as period callers pass it: its end, then its start.
inline constexpr uint16_t kLioPaintEnd = 0x0FF0, kLioPaintStart = 0x0AF0;
// GPAINT1's 10 bytes: seed, fill colour, border colour, work area end and start.
inline LioCall gpaint1(int x, int y, int fill, int border, int end = kLioPaintEnd, int start = kLioPaintStart) {
    return {0xA9, LioBlock{}.w(x).w(y).b(fill).b(border).w(end).w(start)};
}
// GPAINT2's 20 bytes: seed, a byte callers leave alone, tile length, tile
// offset and segment, border colour, five unused bytes, work area end and start.
inline LioCall gpaint2(int x, int y, int length, int border, int end = kLioPaintEnd, int start = kLioPaintStart) {
    return {0xAA, LioBlock{}
                      .w(x)
                      .w(y)
                      .b(0xCC)
                      .b(length)
                      .w(kLioTile)
                      .w(0x1000)
                      .b(border)
                      .b(0xCC)
                      .w(0xCCCC)
                      .w(0xCCCC)
                      .w(end)
                      .w(start)};
}

struct LioAnswer {
    uint16_t ax, flags;
    uint8_t ah() const { return uint8_t(ax >> 8); }
    uint8_t al() const { return uint8_t(ax); }
};

void lio_rig_boot();
void lio_rig_shutdown();
// Clears graphics page 0 and the LIO's data segment, then loads the program
// with the calls; run with lio_rig_run.
void lio_rig_start(const std::vector<LioCall> &calls);
// Runs up to `frames` frames or until the program is done; true when done.
bool lio_rig_run(int frames);
bool lio_rig_done();
std::vector<LioAnswer> lio_rig_answers();
// Starts and runs the calls, failing the test when they do not finish.
std::vector<LioAnswer> lio_rig_call(const std::vector<LioCall> &calls, int frames = 100);

inline uint8_t *lio_data(uint16_t offset) {
    return &main_memory[kLioData + offset];
}
// Dot (x, y) of graphics page 0 as a colour (planes 0-3 as bits 0-3).
uint8_t lio_dot(int x, int y);
uint8_t lio_plane_byte(int plane, int x, int y);
// Bytes of page 0's four planes that are not zero.
uint32_t lio_ink_bytes();
