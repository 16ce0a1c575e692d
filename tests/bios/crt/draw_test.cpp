// Figures drawn through INT 18h AH = 47h and 49h against the same figures
// programmed into the graphics GDC through its ports, plane byte for plane
// byte; and what the BIOS leaves in the work area and the GDC afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bios/crt_bios.h"
#include "crt_rig.h"
#include "display/gdc.h"
#include "display/gdc_draw.h"
#include "bus/iocore.h"
#include "bus/memory.h"

namespace {

constexpr uint32_t kBlock = 0x0A00; // drawing block at 0000:0A00h
// Planes 0-3 of graphics page 0 as the drawing engine addresses them
// (plane bits 14-15 of the word address: E0000h, A8000h, B0000h, B8000h).
constexpr uint32_t kPlanes[4] = {0xE0000, 0xA8000, 0xB0000, 0xB8000};
constexpr uint32_t kPlaneSize = 0x8000;

uint8_t reverse(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; i++)
        if (b & (1 << i)) r |= uint8_t(0x80 >> i);
    return r;
}

void clear_planes() {
    for (uint32_t base : kPlanes) std::memset(&main_memory[base], 0, kPlaneSize);
}

std::vector<uint8_t> planes() {
    std::vector<uint8_t> all;
    for (uint32_t base : kPlanes) all.insert(all.end(), &main_memory[base], &main_memory[base + kPlaneSize]);
    return all;
}

uint32_t ink_bytes(const std::vector<uint8_t> &p) {
    uint32_t n = 0;
    for (uint8_t b : p) n += b != 0;
    return n;
}

void gdc_command(uint8_t command, std::initializer_list<uint8_t> params = {}) {
    iocore_out8(0xA2, command);
    for (uint8_t p : params) iocore_out8(0xA0, p);
}

struct Figure {
    const char *name;
    uint8_t ah;   // 47h or 49h
    uint8_t ch;   // planes and screen half
    uint8_t type; // block byte 28h
    uint16_t x1, y1, x2, y2;
    uint8_t direction;   // block byte 03h
    uint16_t dc;         // block word 0Ch
    uint16_t dm;         // block word 1Ah
    uint16_t radius;     // block word 1Ch
    uint16_t w1e;        // block word 1Eh (49h)
    uint8_t pattern[8];  // block bytes 20h-27h
    uint8_t plane_bits;  // block byte 00h
    uint8_t single_mode; // block byte 02h
    // FIGS as a program would set them for the ports: flags, DC, D, D2, D1, DM.
    uint8_t flags;
    uint16_t figs_dc, figs_d, figs_d2, figs_d1, figs_dm;
};

// Test output names a case by its name, not its bytes.
void PrintTo(const Figure &c, std::ostream *os) {
    *os << c.name;
}

class DrawTest : public ::testing::TestWithParam<Figure> {
  protected:
    static void SetUpTestSuite() { crt_rig_boot(); }
    static void TearDownTestSuite() { crt_rig_shutdown(); }
};

void write_block(const Figure &f) {
    uint8_t *b = &main_memory[kBlock];
    std::memset(b, 0, 42);
    b[0x00] = f.plane_bits;
    b[0x02] = f.single_mode;
    b[0x03] = f.direction;
    memory_store16(b + 0x08, f.x1);
    memory_store16(b + 0x0A, f.y1);
    memory_store16(b + 0x0C, f.dc);
    memory_store16(b + 0x16, f.x2);
    memory_store16(b + 0x18, f.y2);
    memory_store16(b + 0x1A, f.dm);
    memory_store16(b + 0x1C, f.radius);
    memory_store16(b + 0x1E, f.w1e);
    std::memcpy(b + 0x20, f.pattern, 8);
    b[0x28] = f.type;
}

// The same figure through the ports: per plane CSRW, a WDAT command that
// only sets the mode, FIGS, then FIGD or GCHRD.
void draw_through_ports(const Figure &f, uint8_t figs[kGdcFigsSize]) {
    const uint32_t y = f.y1 + ((f.ch & 0xC0) == 0x40 ? 200u : 0u);
    const uint32_t a = y * 40 + (f.x1 >> 4);
    const uint8_t dad = uint8_t(f.x1 & 15);
    if (f.ah == 0x49) {
        gdc_command(0x78, {reverse(f.pattern[0]), reverse(f.pattern[1]), reverse(f.pattern[2]), reverse(f.pattern[3]),
                           reverse(f.pattern[4]), reverse(f.pattern[5]), reverse(f.pattern[6]), reverse(f.pattern[7])});
    } else {
        gdc_command(0x78, {reverse(f.pattern[1]), reverse(f.pattern[0])});
    }
    struct Pass {
        uint32_t plane;
        uint8_t mode;
    };
    std::vector<Pass> passes;
    if ((f.ch & 0x30) == 0x30) {
        passes = {{0x4000, uint8_t((f.plane_bits & 1) | 2)},
                  {0x8000, uint8_t((f.plane_bits & 2) ? 3 : 2)},
                  {0xC000, uint8_t((f.plane_bits & 4) ? 3 : 2)}};
    } else {
        passes = {{0x4000u + (f.ch & 0x30) * 1024u, uint8_t(f.single_mode & 3)}};
    }
    for (const Pass &p : passes) {
        const uint32_t ead = a + p.plane;
        gdc_command(0x49, {uint8_t(ead), uint8_t(ead >> 8), uint8_t(((ead >> 16) & 3) | (dad << 4))});
        gdc_command(uint8_t(0x28 | p.mode));
        gdc_command(0x4C);
        for (int i = 0; i < kGdcFigsSize; i++) iocore_out8(0xA0, figs[i]);
        gdc_command(f.ah == 0x49 ? 0x68 : 0x6C);
        gdc_flush_fifo(kGdcSlave);
    }
}

TEST_P(DrawTest, BiosFigureEqualsThePortFigure) {
    const Figure &f = GetParam();
    write_block(f);
    clear_planes();
    main_memory[0x054D] = 0x18;
    const GuestCall call = crt_rig_call({uint16_t(f.ah << 8), uint16_t(kBlock), uint16_t(f.ch << 8), 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(call.done);
    const std::vector<uint8_t> bios = planes();
    EXPECT_GT(ink_bytes(bios), 0u);

    // What the BIOS leaves behind.
    const uint8_t *slave = gdc.unit[kGdcSlave].para;
    const uint32_t y = f.y1 + ((f.ch & 0xC0) == 0x40 ? 200u : 0u);
    const uint32_t last = y * 40 + (f.x1 >> 4) + ((f.ch & 0x30) == 0x30 ? 0xC000u : 0x4000u + (f.ch & 0x30) * 1024u);
    EXPECT_EQ(slave[kGdcParaCsrw], uint8_t(last));
    EXPECT_EQ(slave[kGdcParaCsrw + 1], uint8_t(last >> 8));
    EXPECT_EQ(slave[kGdcParaCsrw + 2], uint8_t(((last >> 16) & 3) | ((f.x1 & 15) << 4)));
    const uint8_t last_mode = (f.ch & 0x30) == 0x30 ? uint8_t((f.plane_bits & 4) ? 3 : 2) : uint8_t(f.single_mode & 3);
    EXPECT_EQ(main_memory[0x054D] & 3, last_mode);
    if (f.ah == 0x49) {
        EXPECT_EQ(std::memcmp(&main_memory[0x054E], f.pattern, 8), 0);
        for (int i = 0; i < 8; i++) EXPECT_EQ(slave[kGdcParaGchr + i], reverse(f.pattern[i])) << i;
    } else {
        EXPECT_EQ(main_memory[0x054E], f.pattern[0]);
        EXPECT_EQ(main_memory[0x054F], f.pattern[1]);
        EXPECT_EQ(slave[kGdcParaPattern], reverse(f.pattern[1]));
        EXPECT_EQ(slave[kGdcParaPattern + 1], reverse(f.pattern[0]));
    }

    clear_planes();
    uint8_t figs[kGdcFigsSize];
    gdc_reset_figure_params(figs);
    if (f.type == 1 && f.ah == 0x47) {
        gdc_vector_setup(figs, f.x1, f.y1, f.x2, f.y2);
    } else {
        const uint16_t words[5] = {f.figs_dc, f.figs_d, f.figs_d2, f.figs_d1, f.figs_dm};
        figs[0] = f.flags;
        for (int i = 0; i < 5; i++) memory_store16(&figs[1 + 2 * i], words[i]);
    }
    draw_through_ports(f, figs);
    EXPECT_EQ(planes(), bios);
}

const Figure kFigures[] = {
    {"Line", 0x47, 0x30, 1, 10, 20, 300, 150, 0, 0, 0, 0, 0, {0xFF, 0xFF}, 0x05, 0, 0, 0, 0, 0, 0, 0},
    {"DashedLineLowerHalf", 0x47, 0x70, 1, 600, 10, 33, 90, 0, 0, 0, 0, 0, {0xF0, 0xCC}, 0x07, 0, 0, 0, 0, 0, 0, 0},
    {"Box", 0x47, 0x30, 2, 100, 50, 200, 120, 0, 0, 0, 0, 0, {0xFF, 0xFF}, 0x03, 0,
     0x40, 3, 70, 100, 0xFFFF, 70},
    {"BoxSinglePlane", 0x47, 0x10, 2, 37, 200, 90, 260, 0, 0, 0, 0, 0, {0xAA, 0x55}, 0, 3,
     0x40, 3, 60, 53, 0xFFFF, 60},
    {"Circle", 0x47, 0x30, 3, 320, 100, 0, 0, 0, 36, 0, 50, 0, {0xFF, 0xFF}, 0x01, 0,
     0x20, 36, 49, 24, 0x3FFF, 0},
    {"Arc", 0x47, 0x30, 4, 200, 150, 0, 0, 3, 28, 5, 40, 0, {0xFF, 0xFF}, 0x06, 0,
     0x23, 28, 39, 19, 0x3FFF, 5},
    {"GraphicCharacter", 0x49, 0x30, 0, 64, 64, 0, 0, 0, 8, 0, 0, 8, {0x18, 0x3C, 0x7E, 0xFF, 0x81, 0x42, 0x24, 0x18},
     0x07, 0, 0x10, 7, 8, 8, 0xFFFF, 0xFFFF},
    {"GraphicCharacterDefaultSize", 0x49, 0x20, 0, 17, 33, 0, 0, 2, 0, 0, 0, 0,
     {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}, 0, 3, 0x12, 7, 7, 8, 0xFFFF, 0xFFFF},
};

TEST_F(DrawTest, BitPatternDrawsItsBytesLeftmostBitFirst) {
    clear_planes();
    uint8_t *b = &main_memory[kBlock];
    std::memset(b, 0, 42);
    b[0x02] = 3; // set
    memory_store16(b + 0x08, 16);
    memory_store16(b + 0x0A, 10);
    memory_store16(b + 0x0C, 12); // a whole byte, then the first 4 dots of the next
    memory_store16(b + 0x0E, 0x0B00);
    main_memory[0x0B00] = 0xE1;
    main_memory[0x0B01] = 0xFF;
    ASSERT_TRUE(crt_rig_call({0x4500, uint16_t(kBlock), 0x1000, 0, 0, 0, 0, 0, 0}).done);
    EXPECT_EQ(main_memory[0xB0000 + 10 * 80 + 2], 0xE1);
    EXPECT_EQ(main_memory[0xB0000 + 10 * 80 + 3], 0xF0);
    EXPECT_EQ(ink_bytes(planes()), 2u);
    EXPECT_EQ(main_memory[0x054D] & 3, 3);
}

TEST(BitReverseTable, EveryEntryIsItsIndexMirrored) {
    for (int i = 0; i < 256; i++) EXPECT_EQ(bios_bit_reverse[i], reverse(uint8_t(i))) << i;
}

INSTANTIATE_TEST_SUITE_P(Figures, DrawTest, ::testing::ValuesIn(kFigures),
                         [](const ::testing::TestParamInfo<Figure> &info) { return info.param.name; });

} // namespace
