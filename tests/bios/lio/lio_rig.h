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
struct LioCircle {
    int cx, cy, rx, ry, colour;
    int flags = 0, sx = 0, sy = 0, ex = 0, ey = 0;
    int fill_switch = 0, fill = 0; // fill colour, or tile length (at 1000:kLioTile) with switch 2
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
                      .b(c.fill_switch)
                      .b(c.fill)
                      .w(kLioTile)
                      .w(0x1000)};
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
