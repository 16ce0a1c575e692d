// The slave GDC's drawing engine, driven through the GDC's ports: figures,
// graphic characters and data writes checked on the plane bytes, the busy
// time, the line set-up and the arc table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "display/display.h"
#include "display/egc.h"
#include "display/gdc.h"
#include "display/gdc_draw.h"
#include "display/memory_handlers.h"
#include "display/vramctrl.h"
#include "core/machine_config.h"
#include "bus/event.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "vram_test_support.h"

namespace {

// Physical base of each 32 KB plane. clear_planes() and planes_hash() walk them in this order, so
// the expected hashes below hold for this order only.
constexpr uint32_t kPlanes[4] = {0xA8000, 0xB0000, 0xB8000, 0xE0000};
// EAD counts 16-bit words, so the low 14 bits cover one plane (4000h words are 8000h bytes) and
// the plane number starts at bit 14.
constexpr uint32_t kPlaneA8 = 0x4000; // EAD plane bits for A8000h

// Commands go to port A2h and their parameters to A0h. Parameters belong to the last command
// written, so each cmd() has to come right before its par().
void cmd(uint8_t c) {
    iocore_out8(0xA2, c);
}
void par(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes)
        iocore_out8(0xA0, b);
}
// The value read is dropped; the read is made for its effect alone. DataWrites does it between the
// last parameter byte and the first look at memory.
void flush() {
    (void)iocore_inp8(0xA0);
}

// Writes main_memory directly, past the VRAM handlers, so clearing marks nothing dirty and charges
// no clocks. A non-zero fill lets a test see bits being erased as well as set.
void clear_planes(uint8_t fill = 0) {
    for (uint32_t base : kPlanes)
        std::memset(main_memory + base, fill, 0x8000);
}

uint32_t planes_hash() {
    // 32-bit FNV-1a over all 128 KB. Each step is reversible modulo 2^32, so a single differing
    // byte, in whichever plane, is certain to change the result.
    uint32_t h = 2166136261u;
    for (uint32_t base : kPlanes)
        for (uint32_t i = 0; i < 0x8000; ++i)
            h = (h ^ main_memory[base + i]) * 16777619u;
    return h;
}

// 80 bytes per line, leftmost dot in the top bit. Dot (383, 409) is byte 409 * 80 + 47 = 7FFFh,
// mask 01h.
bool dot(uint32_t base, int x, int y) {
    return main_memory[base + y * 80 + x / 8] & (0x80 >> (x & 7));
}

// CSRW for dot (x, y) on an EAD plane.
void cursor(int x, int y, uint32_t plane = kPlaneA8) {
    // 40 words per line, with the dot within the word sent apart in the top four bits of the third
    // byte. Dot (200, 100) is word 100 * 40 + 12 = 0FACh, so EAD is 4FACh with dot 8, and the
    // bytes are ACh, 4Fh, 80h.
    const uint32_t ead = plane | (y * 40 + x / 16);
    cmd(0x49);
    par({static_cast<uint8_t>(ead), static_cast<uint8_t>(ead >> 8),
         static_cast<uint8_t>(((ead >> 16) & 3) | (x & 15) << 4)});
}

// The eleven FIGS parameter bytes in the order they are sent: flags, then DC, D, D2, D1 and DM,
// low byte first.
struct Figs {
    uint8_t b[11];
};
// D2 comes before D1 here, as it does in the byte stream. DC is sent as a full 16-bit value, so
// 16383 becomes FFh, 3Fh.
Figs figs(uint8_t flags, uint16_t dc, uint16_t d, uint16_t d2, uint16_t d1, uint16_t dm) {
    return {{flags, static_cast<uint8_t>(dc), static_cast<uint8_t>(dc >> 8), static_cast<uint8_t>(d),
             static_cast<uint8_t>(d >> 8), static_cast<uint8_t>(d2), static_cast<uint8_t>(d2 >> 8),
             static_cast<uint8_t>(d1), static_cast<uint8_t>(d1 >> 8), static_cast<uint8_t>(dm),
             static_cast<uint8_t>(dm >> 8)}};
}

// Drawing mode (through a WDAT command byte), pattern, zoom, cursor, FIGS,
// then FIGD (or GCHRD).
void figure(uint8_t mode, uint16_t pattern, int x, int y, const Figs &f, uint8_t command = 0x6C,
            uint8_t zoom = 0) {
    // The low two bits are the mode: 0 replace, 1 complement, 2 clear, 3 set. No data bytes
    // follow, so the command only selects the mode and writes nothing.
    cmd(static_cast<uint8_t>(0x20 | mode));
    cmd(0x78);
    par({static_cast<uint8_t>(pattern), static_cast<uint8_t>(pattern >> 8)});
    // Sent for every figure, so that a zoom left by an earlier one cannot enlarge this one.
    cmd(0x46);
    par({zoom});
    cursor(x, y);
    cmd(0x4C);
    for (uint8_t v : f.b)
        par({v});
    // This command starts the drawing, so everything it uses has to be loaded by now. The tests
    // look at the planes straight after it.
    cmd(command);
}

// gdc_vector_setup() works in place on the same byte layout that figure() sends, so the result
// goes to the port without conversion.
Figs line_to(int x1, int y1, int x2, int y2) {
    Figs f = figs(0, 0, 8, 8, 0xFFFF, 0xFFFF);
    gdc_vector_setup(f.b, x1, y1, x2, y2);
    return f;
}

class GdcDrawTest : public VramTest {
  protected:
    // The base fixture has to be up first. gdc_draw_init() prepares the arc table, and the planes
    // are zeroed last so that the hashes start from a known state.
    void SetUp() override {
        VramTest::SetUp();
        gdc_draw_init();
        clear_planes();
    }
};

// Expected busy clocks at multiplier 8 on the 8 MHz-less lineage.
int32_t busy_clocks(int64_t dots) {
    // 240 clocks of set-up plus about 14.16 per dot, divided once at the end so that rounding does
    // not add up: 2 dots give 240 + 28 = 268. The 64-bit argument matters, because 16384 dots give
    // a product of 3623878656, more than an int32_t holds.
    return static_cast<int32_t>(8 * 30 + dots * 8 * 27648 / 15625);
}

TEST_F(GdcDrawTest, LinesInEveryDirection) {
    // One end point around (320, 200) for each octant, the direction code expected in the low
    // three flag bits, and the hash of all planes after drawing.
    struct Case {
        int x2, y2;
        uint8_t dir;
        uint32_t hash;
    };
    const std::vector<Case> cases = {
        {324, 210, 0, 312493605u},  {330, 204, 1, 2934968186u}, {330, 196, 2, 2074593338u},
        {324, 190, 3, 3796072485u}, {316, 190, 4, 1256339231u}, {310, 196, 5, 1778212287u},
        {310, 204, 6, 1865861091u}, {316, 210, 7, 4238318111u},
        {330, 210, 1, 318911994u}, // slanted 45 degrees
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "to " << c.x2 << "," << c.y2);
        clear_planes();
        const Figs f = line_to(320, 200, c.x2, c.y2);
        // Bit 3 marks the figure as a line; the low three bits hold the octant. Direction 0 is
        // mostly downwards with a drift to the right, and the codes go round counter-clockwise on
        // the screen.
        EXPECT_EQ(f.b[0], c.dir | 0x08);
        figure(3, 0xFFFF, 320, 200, f);
        // The two end points give a readable failure. The hash then pins the dots between them and
        // shows that the other three planes stayed empty.
        EXPECT_TRUE(dot(0xA8000, 320, 200));
        EXPECT_TRUE(dot(0xA8000, c.x2, c.y2));
        EXPECT_EQ(planes_hash(), c.hash);
    }
}

TEST_F(GdcDrawTest, PlotsOutsideThePlaneAreCountedButSkipped) {
    // (383, 409) is the last dot of the 32 KB plane; (384, 409) lies past it.
    figure(3, 0xFFFF, 383, 409, figs(0x0A, 1, 1, 0, 0, 0));
    // DC 1 in direction 2 asks for two dots to the right. The first is the last bit of the plane;
    // the second would be offset 8000h, the first byte of the plane at B0000h.
    EXPECT_EQ(main_memory[0xA8000 + 0x7FFF], 0x01);
    const uint32_t drawn = planes_hash();
    clear_planes();
    main_memory[0xA8000 + 0x7FFF] = 0x01;
    EXPECT_EQ(drawn, planes_hash()); // nothing else drawn
    // Both dots are charged, 268 clocks, although only one reached memory.
    EXPECT_EQ(event_remaining(EVENT_GDC_DRAW), busy_clocks(2));
}

TEST_F(GdcDrawTest, ReplaceAndSetWithAnAlternatingPattern) {
    for (uint8_t mode : {0, 3}) {
        clear_planes();
        // A background of 0Fh separates the modes: replace also writes the zero bits of the
        // pattern, set leaves them alone.
        main_memory[0xA8000] = main_memory[0xA8001] = 0x0F;
        figure(mode, 0x5555, 0, 0, figs(0x0A, 15, 0, 0, 0, 0));
        // Pattern bit 0 goes to the first, leftmost dot, so 5555h appears as AAh. Replace gives
        // AAh, and set gives AAh | 0Fh = AFh.
        const uint8_t want = mode == 0 ? 0xAA : 0xAF;
        EXPECT_EQ(main_memory[0xA8000], want) << int{mode};
        EXPECT_EQ(main_memory[0xA8001], want) << int{mode};
    }
}

TEST_F(GdcDrawTest, ArcRectanglePatternFillAndCharacter) {
    struct Case {
        const char *what;
        uint8_t command, zoom;
        int x, y;
        Figs f;
        std::vector<std::pair<int, int>> set, clear;
        uint32_t hash;
    };
    const std::vector<Case> cases = {
        {"arc r 100", 0x6C, 0, 200, 100, figs(0x20, 71, 100, 0, 0, 0), {{200, 100}, {229, 171}}, {{201, 100}}, 2165868980u},
        {"rectangle 10 x 20", 0x6C, 0, 100, 100, figs(0x40, 0, 10, 20, 0, 0),
         {{100, 100}, {100, 110}, {120, 110}, {120, 100}}, {{101, 101}}, 1881471181u},
        {"fill 00FFh zoom 1", 0x6C, 1, 160, 100, figs(0x12, 0, 16, 0, 0, 0),
         {{160, 100}, {175, 99}}, {{176, 100}, {160, 101}, {160, 98}}, 1731745873u},
        {"character 8 x 8", 0x68, 0, 160, 100, figs(0x12, 7, 8, 0, 0, 0), {{160, 100}, {167, 93}},
         {{161, 100}, {160, 92}}, 2849149908u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_planes();
        // A character needs all eight pattern bytes, while figure() sends two, so the sequence is
        // written out here. Bit 0 is the leftmost dot and the last byte is the bottom row: 01h
        // lights (160, 100), and the 80h in the first byte lights (167, 93).
        if (c.command == 0x68) {
            cmd(0x23); // set mode
            cmd(0x78);
            par({0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}); // PRAM 8-15: top row right, bottom left
            cmd(0x46);
            par({c.zoom});
            cursor(c.x, c.y);
            cmd(0x4C);
            for (uint8_t v : c.f.b)
                par({v});
            cmd(0x68);
        } else {
            // Flag bit 4 selects the half-set fill pattern; the arc and the rectangle are drawn
            // solid.
            figure(3, (c.f.b[0] & 0x10) ? 0x00FF : 0xFFFF, c.x, c.y, c.f, c.command, c.zoom);
        }
        for (auto [x, y] : c.set)
            EXPECT_TRUE(dot(0xA8000, x, y)) << x << "," << y;
        for (auto [x, y] : c.clear)
            EXPECT_FALSE(dot(0xA8000, x, y)) << x << "," << y;
        EXPECT_EQ(planes_hash(), c.hash);
    }
}

TEST_F(GdcDrawTest, ArcPastItsEndDrawsNothingAndChargesTheSetUp) {
    // r = 100 reaches 71 dots along the major axis; DM 60 > min(DC 50, 71).
    const uint32_t before = planes_hash();
    figure(3, 0xFFFF, 200, 100, figs(0x20, 50, 100, 0, 0, 60));
    EXPECT_EQ(planes_hash(), before);
    // The set-up share alone, the same as busy_clocks(0).
    EXPECT_EQ(event_remaining(EVENT_GDC_DRAW), 8 * 30);
}

// command carries the operation in its low two bits and the transfer size in bits 3-4. ead is a
// word address, so word 10 is bytes 20 and 21; count is in words.
struct WdatCase {
    const char *what;
    uint8_t command;
    uint16_t mask, data;
    uint32_t ead;
    uint16_t count;
    uint8_t fill;
    std::vector<std::pair<uint32_t, uint8_t>> bytes; // plane A8000h offset, value
};

TEST_F(GdcDrawTest, DataWrites) {
    // Words are stored low byte first. Complementing FFFFh under mask 0FF0h gives F00Fh, hence 0Fh
    // and F0h. Word 3FFFh is the last of the plane, and the second word of that case lands at
    // offset 0 of the same plane.
    const std::vector<WdatCase> cases = {
        {"word replace", 0x20, 0xFFFF, 0x1234, 10, 2, 0x0F, {{20, 0x34}, {21, 0x12}, {22, 0x34}, {24, 0x0F}}},
        {"low byte", 0x30, 0xFFFF, 0x5A, 10, 1, 0x0F, {{20, 0x5A}, {21, 0x0F}}},
        {"high byte", 0x38, 0xFFFF, 0x5A, 10, 1, 0x0F, {{20, 0x0F}, {21, 0x5A}}},
        {"clear with mask 00FFh", 0x22, 0x00FF, 0xFFFF, 10, 1, 0xFF, {{20, 0x00}, {21, 0xFF}}},
        {"complement", 0x21, 0x0FF0, 0xFFFF, 10, 1, 0xFF, {{20, 0x0F}, {21, 0xF0}}},
        {"past 7FFEh wraps to 0", 0x23, 0xFFFF, 0xFFFF, 0x3FFF, 2, 0x00,
         {{0x7FFE, 0xFF}, {0x7FFF, 0xFF}, {0, 0xFF}, {1, 0xFF}, {2, 0x00}}},
    };
    for (const WdatCase &c : cases) {
        SCOPED_TRACE(c.what);
        clear_planes(c.fill);
        // Busy time is added to what is still pending, so without the cancel each case would also
        // show the clocks of those before it.
        event_cancel(EVENT_GDC_DRAW);
        const uint32_t ead = kPlaneA8 | c.ead;
        cmd(0x49);
        par({static_cast<uint8_t>(ead), static_cast<uint8_t>(ead >> 8), static_cast<uint8_t>(ead >> 16)});
        cmd(0x4A);
        par({static_cast<uint8_t>(c.mask), static_cast<uint8_t>(c.mask >> 8)});
        cmd(0x4C);
        // DC holds the number of words less one. Only the flags and DC are sent; a data write
        // needs no more of FIGS.
        const Figs f = figs(0x02, static_cast<uint16_t>(c.count - 1), 0, 0, 0, 0);
        par({f.b[0], f.b[1], f.b[2]});
        cmd(c.command);
        // A word transfer takes two data bytes, a low-byte or high-byte transfer just one.
        if ((c.command & 0x18) == 0) {
            par({static_cast<uint8_t>(c.data), static_cast<uint8_t>(c.data >> 8)});
        } else {
            par({static_cast<uint8_t>(c.data)});
        }
        flush();
        for (auto [o, v] : c.bytes)
            EXPECT_EQ(main_memory[0xA8000 + o], v) << std::hex << o;
        EXPECT_TRUE(vram_dirty_map[c.bytes[0].first] & kVramDirtyPage0);
        // Each word written costs the same as one drawn dot.
        EXPECT_EQ(event_remaining(EVENT_GDC_DRAW), busy_clocks(c.count));
    }
}

TEST_F(GdcDrawTest, EgcModeIgnoresTheDrawingMode) {
    // Puts the EGC registers at their defaults, so the dot's path does not depend on an earlier
    // test.
    egc_reset(machine_config);
    vram_control.mode = kVramEgc | kVramGrcg;
    // Clear mode would erase in plain mode; through the EGC each dot is a
    // one-bit word of CPU data written to all four planes.
    clear_planes(0xFF);
    figure(2, 0xFFFF, 8, 0, figs(0x00, 0, 0, 0, 0, 0));
    // Dot 8 is the top bit of the word's second byte. The whole word 00h, 80h replaces FFh, FFh,
    // which neither clear mode nor a one-dot change would give.
    for (uint32_t base : kPlanes) {
        EXPECT_EQ(main_memory[base + 0], 0x00);
        EXPECT_EQ(main_memory[base + 1], 0x80);
    }
    // Pattern bit 0 clear does nothing at all.
    clear_planes(0x33);
    figure(0, 0xFFFE, 8, 0, figs(0x00, 0, 0, 0, 0, 0));
    EXPECT_EQ(main_memory[0xA8001], 0x33);
}

TEST_F(GdcDrawTest, BusyBitFollowsTheEvent) {
    figure(3, 0xFFFF, 0, 0, figs(0x0A, 9, 0, 0, 0, 0));
    EXPECT_EQ(event_remaining(EVENT_GDC_DRAW), busy_clocks(10));
    EXPECT_TRUE(iocore_inp8(0xA0) & kGdcStatusDrawing);
    EventItem &item = event_queue.items[EVENT_GDC_DRAW];
    // The callback is called by hand to try both outcomes. It looks at the item's flags, and the
    // drawing bit drops only when kEventFired is set.
    item.flags = 0;
    item.callback(&item); // a cancelled item keeps the bit
    EXPECT_TRUE(iocore_inp8(0xA0) & kGdcStatusDrawing);
    item.flags = kEventFired;
    item.callback(&item);
    EXPECT_FALSE(iocore_inp8(0xA0) & kGdcStatusDrawing);
}

TEST_F(GdcDrawTest, LargeFiguresGiveAPositiveDelay) {
    // A 16k-dot line at multiplier 8 overflows a 32-bit product.
    figure(3, 0xFFFF, 0, 0, figs(0x0A, 16383, 0, 0, 0, 0));
    EXPECT_EQ(event_remaining(EVENT_GDC_DRAW), busy_clocks(16384));
    // Removes the line's pending time, so the next call starts from nothing and the clamp is
    // tested by itself.
    event_cancel(EVENT_GDC_DRAW);
    gdc_set_draw_busy(0xFFFFFFFF);
    EXPECT_EQ(event_remaining(EVENT_GDC_DRAW), INT32_MAX);
    gdc_set_draw_busy(1000); // on top of what is pending: still clamped
    EXPECT_EQ(event_remaining(EVENT_GDC_DRAW), INT32_MAX);
}

TEST(GdcVectorSetup, DirectionsAndTable) {
    uint8_t f[11] = {};
    // Ten steps right along x: direction 2 with the line bit gives 0Ah, DC is 10, and D1 is 0
    // because nothing moves on the minor axis.
    gdc_vector_setup(f, 0, 0, 10, 0);
    EXPECT_EQ(f[0], 0x0A);
    EXPECT_EQ(f[1], 10);
    EXPECT_EQ(f[7] | f[8] << 8, 0);
    // Straight up lies between octants 3 and 4 and is given to 3.
    gdc_vector_setup(f, 0, 0, 0, -5);
    EXPECT_EQ(f[0] & 7, 3);
    EXPECT_EQ(f[1], 5);
    gdc_draw_init();
    EXPECT_EQ(gdc_circle_table[0], 0);
    // Index 4096 stands for 45 degrees and values are scaled by 32768: (1 - sqrt(1/2)) * 32768 is
    // 9597.5, stored as 9597.
    EXPECT_EQ(gdc_circle_table[4096], 9597);
    EXPECT_EQ(gdc_circle_table[2048], 2116); // 1 - sqrt(1 - 1/8)
}

} // namespace
