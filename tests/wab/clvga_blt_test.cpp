// The BitBLT engine as a guest drives it: registers through the board ports
// and the memory-mapped block, operations started by GR31h and GR2Ah, video
// memory read back, and system-memory transfers through the windows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/session.h"
#include "bus/memory.h"
#include "machine/statsave.h"
#include "tests/wab/clvga_machine.h"

namespace {

using namespace clvga_test;

constexpr uint32_t kPci = 0xF0000000;              // the GD5446's aperture
constexpr uint32_t kPciBuffer = kPci + 0x1000000;  // its transfer region
constexpr uint32_t kPciBlock = 0xF2000000 + 0x100; // its BitBLT register block
constexpr uint32_t kXe10Bank = 0xF60000;           // model 5Bh's bank window

struct Op {
    uint32_t width = 1, height = 1, dst_pitch = 0, src_pitch = 0, dst = 0, src = 0;
    uint8_t mode = 0x00, rop = 0x0D;
};

void gr16(uint8_t index, uint32_t v) {
    write_reg(GR, index, uint8_t(v));
    write_reg(GR, uint8_t(index + 1), uint8_t(v >> 8));
}

void program(const Op &o) {
    gr16(0x20, o.width - 1);
    gr16(0x22, o.height - 1);
    gr16(0x24, o.dst_pitch);
    gr16(0x26, o.src_pitch);
    gr16(0x2C, o.src);
    write_reg(GR, 0x2E, uint8_t(o.src >> 16));
    gr16(0x28, o.dst);
    write_reg(GR, 0x2A, uint8_t(o.dst >> 16));
    write_reg(GR, 0x30, o.mode);
    write_reg(GR, 0x32, o.rop);
}

void start() {
    write_reg(GR, 0x31, 0x02);
}

uint8_t gr31() {
    return read_reg(GR, 0x31);
}

// Video memory bytes that tell themselves apart.
void fill_vram() {
    for (uint32_t i = 0; i < 0x10000; ++i)
        clvga_vram[i] = uint8_t(i * 7 + (i >> 8));
}

std::vector<uint8_t> vram(uint32_t at, uint32_t n) {
    return {clvga_vram + at, clvga_vram + at + n};
}

class ClvgaBltTest : public ClvgaMachineTest {
  protected:
    // A board in an 8-bit extended mode (a video-to-video copy needs one).
    void board(uint32_t model, bool pci = false) {
        power_on(model, pci);
        out(0x3C2, 0x01);
        write_reg(SR, 0x07, 0x01);
        fill_vram();
    }
};

TEST_F(ClvgaBltTest, RasterOperationCodesMapToTheirRows) {
    board(0x5B);
    const uint8_t codes[16] = {0x00, 0x05, 0x06, 0x09, 0x0B, 0x0D, 0x0E, 0x50,
                               0x59, 0x6D, 0x90, 0x95, 0xAD, 0xD0, 0xD6, 0xDA};
    int listed = 0;
    for (int code = 0; code < 256; ++code) {
        int row = 2;
        for (int r = 0; r < 16; ++r)
            if (codes[r] == code) row = r;
        listed += row != 2;
        EXPECT_EQ(CLVGA_ROP_INDEX[code], row) << code;
    }
    EXPECT_EQ(listed, 15);
}

// Write masks through the index/data ports and the memory-mapped block.
TEST_F(ClvgaBltTest, RegisterMasksAndTheBlock) {
    struct Case {
        uint8_t offset, index, written, read;
    };
    const Case cases[] = {
        {0x01, 0x10, 0xFF, 0xFF}, {0x05, 0x11, 0xA5, 0xA5}, {0x07, 0x15, 0x5A, 0x5A},
        {0x08, 0x20, 0xFF, 0xFF}, {0x09, 0x21, 0xFF, 0x1F}, {0x0A, 0x22, 0xFF, 0xFF},
        {0x0B, 0x23, 0xFF, 0x1F}, {0x0C, 0x24, 0xFF, 0xFF}, {0x0D, 0x25, 0xFF, 0x1F},
        {0x0E, 0x26, 0xFF, 0xFF}, {0x0F, 0x27, 0xFF, 0x1F}, {0x10, 0x28, 0xFF, 0xFF},
        {0x11, 0x29, 0xFF, 0xFF}, {0x12, 0x2A, 0xFF, 0x3F}, {0x14, 0x2C, 0xFF, 0xFF},
        {0x15, 0x2D, 0xFF, 0xFF}, {0x16, 0x2E, 0xFF, 0x3F}, {0x17, 0x2F, 0xFF, 0xFF},
        {0x18, 0x30, 0xFF, 0xFF}, {0x1A, 0x32, 0xFF, 0xFF}, {0x1C, 0x34, 0xFF, 0xFF},
        {0x1D, 0x35, 0xFF, 0xFF}, {0x20, 0x38, 0xFF, 0xFF}, {0x21, 0x39, 0xFF, 0xFF},
    };
    for (const bool through_block : {false, true}) {
        board(0xA0, true);
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << std::hex << "GR" << int(c.index) << " block " << through_block);
            if (through_block) {
                memory_write8(kPciBlock + c.offset, c.written);
                EXPECT_EQ(memory_read8(kPciBlock + c.offset), c.read);
            } else {
                write_reg(GR, c.index, c.written);
            }
            EXPECT_EQ(read_reg(GR, c.index), c.read);
        }
    }
    // The colour bytes 0 reach only the shadow registers.
    write_reg(GR, 0x00, 0x03);
    memory_write8(kPciBlock + 0x00, 0xC7);
    memory_write8(kPciBlock + 0x04, 0xD9);
    EXPECT_EQ(read_reg(GR, 0x00), 0xC7);
    EXPECT_EQ(read_reg(GR, 0x01), 0xD9);
    EXPECT_EQ(clvga->gr[0x00], 0x03);
    // Offsets with no register read FFh and ignore writes.
    for (const uint32_t offset : {0x13u, 0x19u, 0x1Eu, 0x1Fu, 0x22u, 0x30u, 0x3Fu, 0x41u, 0x80u}) {
        const std::vector<uint8_t> before(clvga->gr, clvga->gr + 256);
        memory_write8(kPciBlock + offset, 0x00);
        EXPECT_EQ(memory_read8(kPciBlock + offset), 0xFF) << offset;
        EXPECT_EQ(std::vector<uint8_t>(clvga->gr, clvga->gr + 256), before) << offset;
    }
    // The largest sizes: 8192 bytes by 8192 lines.
    write_reg(GR, 0x30, 0x00);
    gr16(0x20, 0xFFFF);
    gr16(0x22, 0xFFFF);
    start();
    EXPECT_EQ(clvga->blt_width, 8192);
    EXPECT_EQ(clvga->blt_height, 8192);
}

TEST_F(ClvgaBltTest, AutomaticStartOnTheDestinationTop) {
    board(0x5B);
    const std::vector<uint8_t> source = vram(0x1000, 8);
    program({.width = 8, .dst_pitch = 8, .src_pitch = 8, .dst = 0x2000, .src = 0x1000});
    write_reg(GR, 0x31, 0x80);
    write_reg(GR, 0x2E, 0x00); // the source top starts nothing
    EXPECT_NE(vram(0x2000, 8), source);
    write_reg(GR, 0x2A, 0x00);
    EXPECT_EQ(vram(0x2000, 8), source);
    EXPECT_EQ(gr31(), 0x80);
    // The same through the block's offset 12h.
    board(0xA0, true);
    program({.width = 8, .dst_pitch = 8, .src_pitch = 8, .dst = 0x2000, .src = 0x1000});
    memory_write8(kPciBlock + 0x40, 0x80);
    memory_write8(kPciBlock + 0x12, 0x00);
    EXPECT_EQ(vram(0x2000, 8), vram(0x1000, 8));
}

TEST_F(ClvgaBltTest, StatusAfterAnOperationAndDuringATransfer) {
    board(0x5B);
    program({.width = 4, .dst_pitch = 4, .src_pitch = 4, .dst = 0x2000, .src = 0x1000});
    start();
    EXPECT_EQ(gr31(), 0x00);
    EXPECT_EQ(vram(0x2000, 4), vram(0x1000, 4));
    clvga_vram[0x1000] ^= 0xFF; // the next 02h starts again
    start();
    EXPECT_EQ(clvga_vram[0x2000], clvga_vram[0x1000]);

    // System to video, 4 bytes by 2 lines: pending, 03h; another 02h starts nothing.
    program({.width = 4, .height = 2, .dst_pitch = 16, .dst = 0x3000, .mode = 0x04});
    start();
    EXPECT_EQ(gr31(), 0x03);
    for (uint8_t b : {0x11, 0x22, 0x33, 0x44, 0x55})
        memory_write8(kXe10Bank, b);
    start();
    EXPECT_EQ(gr31(), 0x03);
    for (uint8_t b : {0x66, 0x77, 0x88})
        memory_write8(kXe10Bank, b);
    EXPECT_EQ(gr31(), 0x00);
    EXPECT_EQ(vram(0x3000, 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(vram(0x3010, 4), (std::vector<uint8_t>{0x55, 0x66, 0x77, 0x88}));
}

// Writing 04h then 00h to GR31h: which chips start, and which keep a transfer.
TEST_F(ClvgaBltTest, ResetReleasePerChipAndModel) {
    struct Case {
        uint32_t model;
        bool pci, starts, keeps_transfer;
    };
    const Case cases[] = {
        {0x5B, false, true, false}, {0x60, false, true, false}, {0x100, false, true, true},
        {0x101, false, true, true}, {0x102, false, true, true}, {0x200, false, true, false},
        {0xA0, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "model " << c.model);
        board(c.model, c.pci);
        const std::vector<uint8_t> source = vram(0x1000, 8);
        program({.width = 8, .dst_pitch = 8, .src_pitch = 8, .dst = 0x2000, .src = 0x1000});
        write_reg(GR, 0x31, 0x04);
        write_reg(GR, 0x31, 0x00);
        EXPECT_EQ(vram(0x2000, 8) == source, c.starts);
        EXPECT_EQ(gr31(), 0x00);

        program({.width = 8, .dst_pitch = 8, .dst = 0x3000, .mode = 0x04});
        write_reg(GR, 0x31, 0x04);
        write_reg(GR, 0x31, 0x00);
        EXPECT_EQ(clvga->blt_buffer_pos != clvga->blt_buffer_end, c.keeps_transfer);
        EXPECT_EQ(gr31(), c.keeps_transfer ? 0x01 : 0x00);
    }
    // On the GD5446 the release also drops a pending transfer.
    board(0xA0, true);
    program({.width = 8, .dst_pitch = 8, .dst = 0x3000, .mode = 0x04});
    start();
    write_reg(GR, 0x31, 0x06);
    write_reg(GR, 0x31, 0x02);
    EXPECT_EQ(clvga->blt_buffer_pos, clvga->blt_buffer_end);
    EXPECT_EQ(gr31(), 0x00);
}

// Range limits: the solid fill at 400000h and 400001h, the backward copy at 115 and 114.
TEST_F(ClvgaBltTest, RangeChecks) {
    struct Case {
        const char *what;
        uint32_t model;
        bool pci;
        Op op;
        uint32_t probe;
        bool runs;
    };
    // clang-format off
    const Case cases[] = {
        {"fill ends at 400000h", 0xA0, true, {.width = 2, .height = 0x400, .dst_pitch = 0x1000, .dst = 0, .mode = 0xC0}, 0, true},
        {"fill ends at 400001h", 0xA0, true, {.width = 2, .height = 0x400, .dst_pitch = 0x1000, .dst = 1, .mode = 0xC0}, 1, false},
        {"backward copy at 115", 0x5B, false, {.width = 16, .height = 2, .dst_pitch = 100, .src_pitch = 100, .dst = 115, .src = 0x4000, .mode = 0x01}, 115, true},
        {"backward copy at 114", 0x5B, false, {.width = 16, .height = 2, .dst_pitch = 100, .src_pitch = 100, .dst = 114, .src = 0x4000, .mode = 0x01}, 114, false},
        {"copy with zero pitch", 0x5B, false, {.width = 16, .height = 2, .dst_pitch = 0, .src_pitch = 100, .dst = 0x100, .src = 0x4000}, 0x100, false},
        {"backward from system memory", 0x5B, false, {.width = 16, .height = 2, .dst_pitch = 100, .src_pitch = 100, .dst = 0x1000, .mode = 0x05}, 0x1000, false},
        {"transparent copy at 24 bits", 0x5B, false, {.width = 16, .height = 2, .dst_pitch = 100, .src_pitch = 100, .dst = 0x1000, .src = 0x4000, .mode = 0x28}, 0x1000, false},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        board(c.model, c.pci);
        write_reg(GR, 0x01, 0x5C); // foreground of the fill
        const uint8_t before = clvga_vram[c.probe];
        program(c.op);
        start();
        EXPECT_EQ(gr31(), 0x00);
        EXPECT_EQ(clvga->blt_buffer_pos, clvga->blt_buffer_end);
        const uint8_t expected = c.op.mode == 0xC0 ? 0x5C : clvga_vram[0x4000];
        EXPECT_EQ(clvga_vram[c.probe], c.runs ? expected : before);
    }
    // A standard VGA mode draws nothing either.
    board(0x5B);
    write_reg(SR, 0x07, 0x00);
    const uint8_t before = clvga_vram[0x100];
    program({.width = 16, .dst_pitch = 16, .src_pitch = 16, .dst = 0x100, .src = 0x4000});
    start();
    EXPECT_EQ(clvga_vram[0x100], before);
    EXPECT_EQ(gr31(), 0x00);
}

// A 24- or 32-bit transparent copy is refused; the host hears of it once a
// session, at level 1, and standard output stays quiet.
TEST_F(ClvgaBltTest, RefusedTransparentCopyIsLoggedOnce) {
    struct Line {
        int32_t level;
        std::string tag, text;
    };
    auto session = std::make_unique<Pc98Session>();
    std::vector<Line> lines;
    session->host.user = &lines;
    session->host.log = [](void *user, int32_t level, const char *tag, const char *text) {
        static_cast<std::vector<Line> *>(user)->push_back({level, tag, text});
    };
    active_session.store(session.get());
    board(0x5B);
    ::testing::internal::CaptureStdout();
    for (const uint8_t mode : {0x28, 0x38, 0x28}) {
        program({.width = 16,
                 .height = 2,
                 .dst_pitch = 100,
                 .src_pitch = 100,
                 .dst = 0x1000,
                 .src = 0x4000,
                 .mode = mode});
        start();
        EXPECT_EQ(gr31(), 0x00);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    active_session.store(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].tag, "pc98");
    EXPECT_EQ(lines[0].text, "src transparent without colorexpand must be 8bpp or 16bpp");
}

// Bytes the guest sends per line, and when the transfer ends.
TEST_F(ClvgaBltTest, SystemToVideoLineSizes) {
    struct Case {
        uint8_t depth; // GR30h bits 4-5
        uint32_t width;
        uint8_t expand, padded;
        uint32_t bytes; // for 2 lines
    };
    // clang-format off
    const Case cases[] = {
        {0x00, 5, 0, 0, 16},       {0x00, 8, 0, 0, 16},       {0x00, 20, 0x80, 0, 6},  {0x10, 40, 0x80, 0, 6},
        {0x20, 60, 0x80, 0, 6},    {0x30, 80, 0x80, 0, 6},    {0x00, 20, 0x80, 1, 8},  {0x30, 80, 0x80, 1, 8},
        {0x00, 8, 0xC0, 0, 8},     {0x10, 8, 0x40, 0, 128},   {0x20, 8, 0x40, 0, 192}, {0x30, 8, 0x40, 0, 256},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "depth " << int(c.depth) << " width " << c.width << " mode "
                                          << int(c.expand) << " padded " << int(c.padded));
        board(0xA0, true);
        write_reg(GR, 0x0E, 0x20);     // GR33h writable once CR5Eh bit 5 is set
        read_reg(CR, 0x27);            // ... which a CR27h read does
        write_reg(GR, 0x33, c.padded); // solid fill off
        program({.width = c.width,
                 .height = 2,
                 .dst_pitch = 0x100,
                 .dst = 0x8000,
                 .mode = uint8_t(0x04 | c.depth | c.expand)});
        start();
        uint32_t sent = 0;
        while ((gr31() & 0x01) && sent < 1000) {
            memory_write8(kPciBuffer + sent, uint8_t(0x40 + sent));
            ++sent;
        }
        EXPECT_EQ(sent, c.bytes);
        if (c.expand) continue;
        for (uint32_t i = 0; i < c.width; ++i) {
            EXPECT_EQ(clvga_vram[0x8000 + i], uint8_t(0x40 + i));
            EXPECT_EQ(clvga_vram[0x8100 + i], uint8_t(0x40 + 8 + i));
        }
        // Once ended, the region drops writes and reads 0.
        const std::vector<uint8_t> after = vram(0x8000, 0x200);
        memory_write32(kPciBuffer, 0x12345678);
        EXPECT_EQ(memory_read32(kPciBuffer), 0u);
        EXPECT_EQ(vram(0x8000, 0x200), after);
    }
}

// A 24-bit pattern from system memory is 192 bytes; the fill reads eight
// 32-byte rows, and rows 6 and 7 read zeros whatever an earlier transfer
// left in the buffer.
TEST_F(ClvgaBltTest, TwentyFourBitPatternFromSystemMemory) {
    board(0xA0, true);
    program({.width = 24, .dst_pitch = 0x100, .dst = 0x9000, .mode = 0x74}); // 32-bit pattern first
    start();
    for (int i = 0; i < 256; ++i)
        memory_write8(kPciBuffer, 0xEE);
    program({.width = 24, .height = 8, .dst_pitch = 0x100, .dst = 0x8000, .mode = 0x64});
    start();
    for (int i = 0; i < 192; ++i)
        memory_write8(kPciBuffer, 0x77);
    EXPECT_EQ(gr31(), 0x00);
    for (uint32_t line = 0; line < 8; ++line)
        EXPECT_EQ(vram(0x8000 + line * 0x100, 24), std::vector<uint8_t>(24, line < 6 ? 0x77 : 0x00)) << line;
}

TEST_F(ClvgaBltTest, VideoToSystemRead) {
    board(0xA0, true);
    program({.width = 6, .height = 3, .src_pitch = 0x10, .src = 0x2000, .mode = 0x02});
    start();
    EXPECT_EQ(gr31(), 0x03);
    for (uint32_t line = 0; line < 3; ++line) {
        for (uint32_t i = 0; i < 8; ++i) {
            const uint8_t b = memory_read8(kPciBuffer + i);
            if (i >= 6) continue; // what the buffer held
            EXPECT_EQ(b, clvga_vram[0x2000 + line * 0x10 + i]) << line << " " << i;
        }
    }
    EXPECT_EQ(gr31(), 0x00);
    EXPECT_EQ(memory_read8(kPciBuffer), 0x00); // the 25th byte
}

TEST_F(ClvgaBltTest, Gd5446ModeExtensionAcceptance) {
    struct Case {
        uint8_t gr0e, gr31;
        bool cr27_read, accepted;
    };
    const Case cases[] = {
        {0x00, 0x00, true, false}, {0x20, 0x00, false, false}, {0x20, 0x00, true, true},
        {0x00, 0x80, true, true},  {0x00, 0x80, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.gr0e) << " " << int(c.gr31) << " " << c.cr27_read);
        board(0xA0, true);
        EXPECT_EQ(read_reg(GR, 0x33), 0x04); // solid fill on after the reset
        write_reg(GR, 0x0E, c.gr0e);
        write_reg(GR, 0x31, c.gr31);
        if (c.cr27_read) read_reg(CR, 0x27);
        write_reg(GR, 0x33, 0x11);
        EXPECT_EQ(read_reg(GR, 0x33), c.accepted ? 0x11 : 0x04);
    }
    // Other chips store every write.
    board(0x5B);
    write_reg(GR, 0x33, 0x11);
    EXPECT_EQ(read_reg(GR, 0x33), 0x11);
}

// Unlisted codes run through every step and change nothing.
TEST_F(ClvgaBltTest, UnlistedOperationCodesDrawNothing) {
    for (const uint8_t rop : {0x06, 0x42, 0xFF}) {
        SCOPED_TRACE(int(rop));
        board(0xA0, true);
        const std::vector<uint8_t> before = vram(0, 0x10000);
        program({.width = 16,
                 .height = 4,
                 .dst_pitch = 16,
                 .src_pitch = 16,
                 .dst = 0x100,
                 .src = 0x4000,
                 .rop = rop});
        start();
        program({.width = 16, .height = 4, .dst_pitch = 16, .dst = 0x100, .mode = 0x04, .rop = rop});
        start();
        for (int i = 0; i < 16; ++i)
            memory_write32(kPciBuffer, 0xFFFFFFFF);
        EXPECT_EQ(gr31(), 0x00);
        EXPECT_EQ(vram(0, 0x10000), before);
    }
}

// The end of an operation flips the GD5446's display toggles when GR33h bit 4 asks.
TEST_F(ClvgaBltTest, Gd5446Toggles) {
    board(0xA0, true);
    write_reg(GR, 0x0E, 0x20);
    read_reg(CR, 0x27);
    write_reg(GR, 0x33, 0x10);
    write_reg(CR, 0x5E, 0x37);
    const uint8_t lo = clvga->cr5e_flag_lo, hi = clvga->cr5e_flag_hi;
    program({.width = 4, .dst_pitch = 4, .src_pitch = 4, .dst = 0x2000, .src = 0x1000});
    start();
    EXPECT_EQ(clvga->cr5e_flag_lo, lo ^ 1);
    EXPECT_EQ(clvga->cr5e_flag_hi, hi ^ 1);
}

// A transfer pending when the state was saved goes on after the load as if
// the machine had not stopped: the bytes before and after the seam land.
TEST_F(ClvgaBltTest, PendingTransferGoesOnAfterAStateLoad) {
    namespace fs = std::filesystem;
    const fs::path file = fs::temp_directory_path() / ("clvga_blt_" + std::to_string(::getpid()) + ".sav");
    wab_alloc_frame_buffer();
    board(0x5B);
    program({.width = 8, .height = 2, .dst_pitch = 8, .dst = 0x3000, .mode = 0x04});
    start();
    for (int i = 0; i < 4; ++i)
        memory_write8(kXe10Bank, 0xAA);
    ASSERT_EQ(statsave_save(file.c_str()), 0);
    ASSERT_EQ(statsave_load(file.c_str()), 0);
    fs::remove(file);
    for (int i = 0; i < 12; ++i)
        memory_write8(kXe10Bank, 0xAA);
    EXPECT_EQ(vram(0x3000, 16), std::vector<uint8_t>(16, 0xAA));
    EXPECT_EQ(clvga->blt_buffer_pos, clvga->blt_buffer_end);
    wab_free_frame_buffer();
}

} // namespace
